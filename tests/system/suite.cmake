add_dependencies(test_system qm-stamp quillmoor-setup)
