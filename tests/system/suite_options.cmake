# The system suite needs only the system services and what they build on,
# so that sanitizer builds compile little.
set(QM_SUITE_LIBS_ONLY qm_system qm_log qm_platform)
