# The start-up tests run the real installer executable.
add_dependencies(test_app quillmoor-setup)
