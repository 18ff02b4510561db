# The installer as a Wayland client of a Weston desktop (in a window of an
# Xvfb of the test's own), with the end-to-end suite's fixture: the mirrors,
# web services, stand-in package installer and product around it.
target_sources(test_wayland PRIVATE e2e/installer_fixture.cpp download/mirror_fixture.cpp stats/web_services.cpp)
add_dependencies(test_wayland quillmoor-setup qm-mirror qm-manifest qm-package-installer qm-product qm-stamp)
