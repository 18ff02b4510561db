# The language tests measure the translated texts with the window's fonts.
pkg_check_modules(QM_APP_TEST_PANGO REQUIRED IMPORTED_TARGET pangocairo)
set(QM_SUITE_LIBS PkgConfig::QM_APP_TEST_PANGO)
