add_dependencies(test_system qm-stamp)
# The stand-in package installer and product that the process tests start.
add_dependencies(test_system qm-package-installer qm-product)
# The hand-over is the installer itself, stamped with a manifest for the
# stand-in package (qm-manifest writes it).
add_dependencies(test_system quillmoor-setup qm-manifest)
find_package(OpenSSL REQUIRED)
target_link_libraries(test_system PRIVATE OpenSSL::Crypto)

# The platform layer as a release build sees it: the settings accessor
# compiled with the test settings off (its object wins over the library's).
add_executable(test_release_settings system/release/release_settings_test.cpp
               ${CMAKE_SOURCE_DIR}/platform/test_settings.cpp)
target_compile_definitions(test_release_settings PRIVATE QM_TEST_SETTINGS=0)
target_link_libraries(test_release_settings PRIVATE qm_platform qm_testsupport GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_release_settings PROPERTIES LABELS system TIMEOUT 120 DISCOVERY_TIMEOUT 60)
add_dependencies(test_system test_release_settings)
