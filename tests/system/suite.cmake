add_dependencies(test_system qm-stamp)
# The stand-in package installer and product that the process tests start.
add_dependencies(test_system qm-package-installer qm-product)
# The hand-over is the installer itself, stamped with a manifest for the
# stand-in package (qm-manifest writes it).
add_dependencies(test_system quillmoor-setup qm-manifest)
find_package(OpenSSL REQUIRED)
target_link_libraries(test_system PRIVATE OpenSSL::Crypto)
