# The statistics suite needs only the statistics code and what it builds on.
set(QM_SUITE_LIBS_ONLY qm_stats qm_system qm_log qm_platform)
