# The download suite links only what the engine needs, so that sanitizer
# builds compile little.
set(QM_SUITE_LIBS_ONLY qm_download qm_app qm_system qm_platform)
