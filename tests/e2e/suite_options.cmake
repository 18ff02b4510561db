# Every installation uses the product's one progress channel, a machine-wide
# name, as the setup suite's do: one installation at a time.
set(QM_SUITE_LOCK quillmoor_progress_channel)
# The whole installer on a display, with its helper programs, runs several
# times slower under the sanitizers; the bound only catches hangs.
if(QM_TSAN OR QM_ASAN)
  set(QM_SUITE_TIMEOUT 900)
endif()
