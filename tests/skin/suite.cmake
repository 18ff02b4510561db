# The GTK host test runs only where the GTK host is built.
if(QM_GUI)
  target_compile_definitions(test_skin PRIVATE QM_HAVE_GTK=1)
endif()
