# Every installation the setup tests run uses the product's one progress
# channel, a machine-wide name: they run one at a time.
set(QM_SUITE_LOCK quillmoor_progress_channel)
# A whole installation on a display runs several times slower under the
# sanitizers; the bound only catches hangs.
if(QM_TSAN OR QM_ASAN)
  set(QM_SUITE_TIMEOUT 600)
endif()
