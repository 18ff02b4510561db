# The download suite links only what the engine needs, so that sanitizer
# builds compile little.
set(QM_SUITE_LIBS_ONLY qm_download qm_system qm_log qm_platform)
