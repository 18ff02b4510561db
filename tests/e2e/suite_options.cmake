# Every installation uses the product's one progress channel, a machine-wide
# name, as the setup suite's do: one installation at a time.
set(QM_SUITE_LOCK quillmoor_progress_channel)
