# The log suite needs only the log.
set(QM_SUITE_LIBS_ONLY qm_log qm_platform)
