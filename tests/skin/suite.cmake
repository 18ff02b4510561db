# The GTK host test runs only where the GTK host is built.
if(QM_GUI)
  target_compile_definitions(test_skin PRIVATE QM_HAVE_GTK=1)
endif()
# ThreadSanitizer builds: a program that hands values to the GTK window
# thread, racing or through the host, run by the hand-over test.
if(QM_GUI AND QM_TSAN)
  pkg_check_modules(QM_PROBE_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  add_executable(qm-handover-probe skin/probe/handover_probe.cpp skin/sanitizer_suppressions.cpp)
  target_link_libraries(qm-handover-probe PRIVATE qm_window PkgConfig::QM_PROBE_GLIB)
  set_target_properties(qm-handover-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(test_skin qm-handover-probe)
  target_compile_definitions(test_skin PRIVATE QM_HANDOVER_PROBE="${CMAKE_BINARY_DIR}/tests/qm-handover-probe")
endif()
