// What the sanitizers must not count against the skin suite: findings inside
// the desktop libraries, which are not built with the sanitizers. Their own
// locks and reference counts (futexes, inline atomics) are invisible to
// ThreadSanitizer, which sees only the memory calls they make; a report is
// dropped only when one of those calls is part of it, so races between our
// own accesses are still reported.

// LeakSanitizer: fontconfig keeps its caches until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// ThreadSanitizer: pango starts fontconfig on a thread of its own; painters
// on several threads share pango's shaping buffers (harfbuzz) and cairo's
// glyph caches. What GLib, GObject and GIO call themselves is left out,
// never a report because a GLib frame is on its stack: idle and timeout
// callbacks run under one, and the window layer marks its hand-overs
// through them. GLib's lock wrappers make the sanitizer see half of some
// lock pairs of the desktop libraries: reports about those locks (not
// races) are dropped. The same as tests/sanitizers/tsan.supp.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "race:libharfbuzz.so\n"
         "race:libcairo.so\n"
         "called_from_lib:libglib-2.0.so\n"
         "called_from_lib:libgobject-2.0.so\n"
         "called_from_lib:libgio-2.0.so\n"
         "mutex:libglib-2.0.so\n"
         "mutex:libgobject-2.0.so\n"
         "mutex:libgio-2.0.so\n"
         "mutex:libpango-1.0.so\n"
         "mutex:libgdk-3.so\n"
         "mutex:libgtk-3.so\n"
         "deadlock:libglib-2.0.so\n"
         "deadlock:libgobject-2.0.so\n"
         "deadlock:libgio-2.0.so\n"
         "deadlock:libpango-1.0.so\n"
         "deadlock:libgdk-3.so\n"
         "deadlock:libgtk-3.so\n";
}
