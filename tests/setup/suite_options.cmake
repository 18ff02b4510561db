# Every installation the setup tests run uses the product's one progress
# channel, a machine-wide name: they run one at a time.
set(QM_SUITE_LOCK quillmoor_progress_channel)
