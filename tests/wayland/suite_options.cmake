# One installer of the product at a time, as in the end-to-end and setup
# suites: they share the single-installer lock and the progress channel.
set(QM_SUITE_LOCK quillmoor_progress_channel)
# The whole installer on a compositor runs several times slower under the
# sanitizers; the bound only catches hangs.
if(QM_TSAN OR QM_ASAN)
  set(QM_SUITE_TIMEOUT 900)
endif()
