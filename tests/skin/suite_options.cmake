set(QM_SUITE_LIBS_ONLY qm_skin qm_app qm_system qm_platform qm_window)
