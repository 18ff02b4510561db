# The integration tests start the mirror server and build their packages and
# manifests with the manifest tool.
add_dependencies(test_download qm-mirror qm-manifest)
