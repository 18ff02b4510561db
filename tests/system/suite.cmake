add_dependencies(test_system qm-stamp)
# The stand-in package installer and product that the process tests start.
add_dependencies(test_system qm-package-installer qm-product)
