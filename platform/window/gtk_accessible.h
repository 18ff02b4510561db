#pragma once
// Assistive technology's view of a skinned window on GTK. The drawing area
// that shows the window's frames has an accessible of its own whose children
// are the window's accessible items (push buttons, check boxes, links,
// labels, a progress bar), each with its role, name, states, extents and a
// "press" action. Everything here runs on the window thread, where GTK and
// the AT-SPI bridge run.

#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "platform/window/window.h"

namespace platform::gtk_accessible {

// What the accessible objects ask of their window.
struct Source {
  // The window's items now.
  std::function<std::vector<AccessibleItem>()> items;
  // Presses item `index` (queued to the window's procedure).
  std::function<void(int index)> press;
};

// A drawing area whose accessible shows source's items as its children. The
// area owns source.
GtkWidget* NewSkinArea(Source source);

// Brings the area's accessible children in line with its window's items and
// tells listeners what changed (names, states, extents, children). Does
// nothing while no accessible was asked for.
void Sync(GtkWidget* area);

}  // namespace platform::gtk_accessible
