# The setup suite drives the window against the real mirrors, web services,
# stand-in package installer and product; it shares the mirror and web
# service helpers of the download and statistics suites.
target_sources(test_setup PRIVATE download/mirror_fixture.cpp stats/web_services.cpp)
add_dependencies(test_setup qm-mirror qm-manifest qm-package-installer qm-product quillmoor-setup qm-stamp)
if(QM_GUI)
  target_compile_definitions(test_setup PRIVATE QM_HAVE_GTK=1)
endif()
