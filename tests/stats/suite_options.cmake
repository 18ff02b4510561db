# The statistics suite needs only the statistics code and what it builds on.
# The window host is started once, for the locale it leaves behind.
set(QM_SUITE_LIBS_ONLY qm_stats qm_system qm_log qm_window qm_platform)
