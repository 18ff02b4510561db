# The end-to-end suite runs the built installer on an X server of its own
# against the mirrors, web services, stand-in package installer and product.
target_sources(test_e2e PRIVATE download/mirror_fixture.cpp stats/web_services.cpp)
add_dependencies(test_e2e quillmoor-setup qm-mirror qm-manifest qm-package-installer qm-product qm-stamp)
