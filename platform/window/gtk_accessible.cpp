/*
 * Makes the controls painted inside one GTK drawing area visible to assistive technology as ATK
 * objects. NewSkinArea ties a Source to the widget; the first question about children calls its
 * items function and builds one object per item, each with its own copy of the item's data.
 * Questions are answered from these copies, so Sync has to run after the items change: it fetches
 * a new list, updates the copies and signals the differences. A press goes the other way, from the
 * ATK action through the Source with the item's index.
 */
#include "platform/window/gtk_accessible.h"

#include <gtk/gtk-a11y.h>

#include <memory>

namespace platform::gtk_accessible {

namespace {

// ---- the drawing area: a GtkDrawingArea with its own accessible type ----

struct SkinArea {
  // The parent comes first, so a pointer to this struct is also a valid pointer to its base types.
  // The other instance and class structs here depend on the same layout.
  GtkDrawingArea parent;
};
struct SkinAreaClass {
  GtkDrawingAreaClass parent_class;
};

// ---- the area's accessible: the items as children ----

struct SkinAccessible {
  GtkWidgetAccessible parent;
  // Holds one reference to each child. Null means not built yet, which differs from an empty list;
  // GObject zeroes new instances, so it starts out null.
  std::vector<AtkObject*>* children;  // built on the first question
};
struct SkinAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

// ---- one item ----

struct SkinItem {
  AtkObject parent;
  // Position in the list that the Source returned, and the number handed to its press function.
  int index;
  // Owned, and held by pointer because GObject allocates the instance without running C++
  // constructors. ItemInit creates it and ItemFinalize deletes it.
  AccessibleItem* item;
  GtkWidget* area;  // weak; null once the area is gone
};
struct SkinItemClass {
  AtkObjectClass parent_class;
};

// The key under which the area widget carries its Source.
const char kSourceKey[] = "qm-accessible-source";
// The key under which the area carries its accessible, which lets Sync look for one without
// causing it to be created.
const char kAccessibleKey[] = "qm-skin-accessible";

GType SkinItemType();
GType SkinAccessibleType();

Source* SourceOf(GtkWidget* area) {
  return area ? static_cast<Source*>(g_object_get_data(G_OBJECT(area), kSourceKey)) : nullptr;
}

AtkRole RoleOf(AccessibleItem::Role role) {
  switch (role) {
    case AccessibleItem::Role::kPushButton:
      return ATK_ROLE_PUSH_BUTTON;
    case AccessibleItem::Role::kCheckBox:
      return ATK_ROLE_CHECK_BOX;
    case AccessibleItem::Role::kLink:
      return ATK_ROLE_LINK;
    case AccessibleItem::Role::kLabel:
      return ATK_ROLE_LABEL;
    case AccessibleItem::Role::kProgressBar:
      return ATK_ROLE_PROGRESS_BAR;
  }
  return ATK_ROLE_UNKNOWN;
}

SkinItem* AsItem(gpointer p) { return reinterpret_cast<SkinItem*>(p); }

// Returns a new object whose single reference passes to the caller; Children keeps it in its list.
AtkObject* NewItem(AtkObject* parent, GtkWidget* area, int index, const AccessibleItem& item) {
  auto* obj = static_cast<AtkObject*>(g_object_new(SkinItemType(), nullptr));
  SkinItem* self = AsItem(obj);
  self->index = index;
  *self->item = item;
  self->area = area;
  // A client may hold the item longer than the widget lives. GLib sets the field to null when the
  // area goes away, and the methods that use the area test for that.
  g_object_add_weak_pointer(G_OBJECT(area), reinterpret_cast<gpointer*>(&self->area));
  atk_object_set_parent(obj, parent);
  atk_object_set_role(obj, RoleOf(item.role));
  atk_object_set_name(obj, item.name.c_str());
  return obj;
}

// Item states.
AtkStateSet* ItemRefStateSet(AtkObject* obj) {
  AtkStateSet* set = atk_state_set_new();
  SkinItem* self = AsItem(obj);
  if (!self->area) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  const AccessibleItem& item = *self->item;
  if (item.visible) {
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    // An item can be visible while its area is not on the screen, so SHOWING also needs the widget
    // to be mapped.
    if (gtk_widget_get_mapped(self->area)) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  }
  if (item.enabled) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (item.focusable) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (item.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (item.role == AccessibleItem::Role::kCheckBox) {
    atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
    if (item.checked) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  }
  return set;
}

gint ItemIndexInParent(AtkObject* obj) { return AsItem(obj)->index; }

// A status text is a live region: screen readers read its changes.
AtkAttributeSet* ItemGetAttributes(AtkObject* obj) {
  if (!AsItem(obj)->item->live) return nullptr;
  AtkAttributeSet* set = nullptr;
  for (const char* key : {"live", "container-live"}) {
    // The receiver frees the set with GLib's functions, so the attribute and both strings must
    // come from GLib's allocator.
    auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    attribute->name = g_strdup(key);
    attribute->value = g_strdup("polite");
    set = g_slist_append(set, attribute);
  }
  return set;
}

void ItemInit(SkinItem* self) { self->item = new AccessibleItem(); }

void ItemFinalize(GObject* object) {
  SkinItem* self = AsItem(object);
  // Without this, GLib would write null into the freed item when the area is destroyed later.
  if (self->area) g_object_remove_weak_pointer(G_OBJECT(self->area), reinterpret_cast<gpointer*>(&self->area));
  delete self->item;
  // The base class finalizer runs last, after the item's own data has been released.
  G_OBJECT_CLASS(g_type_class_peek(ATK_TYPE_OBJECT))->finalize(object);
}

void ItemClassInit(gpointer klass, gpointer) {
  G_OBJECT_CLASS(klass)->finalize = ItemFinalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->ref_state_set = ItemRefStateSet;
  atk->get_index_in_parent = ItemIndexInParent;
  atk->get_attributes = ItemGetAttributes;
}

// Extents: the item's rectangle, on the screen or in the window.
void ItemGetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType type) {
  SkinItem* self = AsItem(component);
  const Rect& r = self->item->rect;
  *x = r.left;
  *y = r.top;
  *width = r.Width();
  *height = r.Height();
  // Only screen coordinates need the origin of the area's window added: with left 20 and an origin
  // of 300, x becomes 320. In other cases, or before the area has a window, the rectangle is
  // returned as stored.
  if (type != ATK_XY_SCREEN || !self->area) return;
  GdkWindow* window = gtk_widget_get_window(self->area);
  if (!window) return;
  gint ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  *x += ox;
  *y += oy;
}

void ItemComponentInit(gpointer iface, gpointer) {
  static_cast<AtkComponentIface*>(iface)->get_extents = ItemGetExtents;
}

// The one action, "press": what a click on the control does.
gint ItemActionCount(AtkAction* action) { return AsItem(action)->item->focusable ? 1 : 0; }

gboolean ItemDoAction(AtkAction* action, gint i) {
  SkinItem* self = AsItem(action);
  const AccessibleItem& item = *self->item;
  // A client can ask at any time and with any index, so the conditions are tested here again,
  // although the action count already depends on focusable.
  if (i != 0 || !item.focusable || !item.visible || !item.enabled) return FALSE;
  Source* source = SourceOf(self->area);
  if (!source || !source->press) return FALSE;
  // The Source gets just the index and decides what the press does. The item's copy is not changed
  // here; a new state arrives with the next Sync.
  source->press(self->index);
  return TRUE;
}

const gchar* ItemActionName(AtkAction* action, gint i) {
  return i == 0 && AsItem(action)->item->focusable ? "press" : nullptr;
}

void ItemActionInit(gpointer iface, gpointer) {
  auto* a = static_cast<AtkActionIface*>(iface);
  a->get_n_actions = ItemActionCount;
  a->do_action = ItemDoAction;
  a->get_name = ItemActionName;
}

// Progress bars tell their percentage as a value.
void ItemValueAndText(AtkValue* value, gdouble* current, gchar** text) {
  const AccessibleItem& item = *AsItem(value)->item;
  // A negative value is reported as 0, which keeps the answer within the lower bound of ItemRange.
  if (current) *current = item.value < 0 ? 0 : item.value;
  if (text) *text = g_strdup(item.name.c_str());
}

// The caller frees the range, so each call makes a new one.
AtkRange* ItemRange(AtkValue*) { return atk_range_new(0, 100, nullptr); }

void ItemValueInit(gpointer iface, gpointer) {
  auto* v = static_cast<AtkValueIface*>(iface);
  v->get_value_and_text = ItemValueAndText;
  v->get_range = ItemRange;
}

// The text of an item is its name.
gchar* ItemGetText(AtkText* text, gint start, gint end) {
  const std::string& name = AsItem(text)->item->name;
  const glong length = g_utf8_strlen(name.c_str(), -1);
  // Offsets count characters, not bytes, and a negative end means the end of the text. For
  // "Größe", 5 characters in 7 bytes, start 1 and end -1 give "röße".
  if (end < 0 || end > length) end = gint(length);
  if (start < 0) start = 0;
  // A start beyond the end yields an empty string, not an invalid range.
  if (start > end) start = end;
  return g_utf8_substring(name.c_str(), start, end);
}

gint ItemCharacterCount(AtkText* text) { return gint(g_utf8_strlen(AsItem(text)->item->name.c_str(), -1)); }

gunichar ItemCharacterAt(AtkText* text, gint offset) {
  const std::string& name = AsItem(text)->item->name;
  // The bounds test must come before the pointer walk, which would otherwise run past the
  // terminator. An offset equal to the length also gives 0.
  if (offset < 0 || offset >= g_utf8_strlen(name.c_str(), -1)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(name.c_str(), offset));
}

// The texts cannot be edited and have no caret, which -1 expresses.
gint ItemCaretOffset(AtkText*) { return -1; }

void ItemTextInit(gpointer iface, gpointer) {
  auto* t = static_cast<AtkTextIface*>(iface);
  t->get_text = ItemGetText;
  t->get_character_count = ItemCharacterCount;
  t->get_character_at_offset = ItemCharacterAt;
  t->get_caret_offset = ItemCaretOffset;
}

GType SkinItemType() {
  // A type name can be registered only once per process, so the static initialiser does it on the
  // first call. The interfaces are added in the same step, before an instance can exist.
  static GType type = [] {
    GType t = g_type_register_static_simple(
        ATK_TYPE_OBJECT, "QmSkinItem", sizeof(SkinItemClass), ItemClassInit, sizeof(SkinItem),
        reinterpret_cast<GInstanceInitFunc>(+[](GTypeInstance* i, gpointer) { ItemInit(AsItem(i)); }), GTypeFlags(0));
    const GInterfaceInfo component{ItemComponentInit, nullptr, nullptr};
    const GInterfaceInfo action{ItemActionInit, nullptr, nullptr};
    const GInterfaceInfo value{ItemValueInit, nullptr, nullptr};
    const GInterfaceInfo text{ItemTextInit, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_COMPONENT, &component);
    g_type_add_interface_static(t, ATK_TYPE_ACTION, &action);
    g_type_add_interface_static(t, ATK_TYPE_VALUE, &value);
    g_type_add_interface_static(t, ATK_TYPE_TEXT, &text);
    return t;
  }();
  return type;
}

// ---- the area's accessible ----

SkinAccessible* AsAccessible(gpointer p) { return reinterpret_cast<SkinAccessible*>(p); }

GtkWidget* AreaOf(AtkObject* obj) { return gtk_accessible_get_widget(GTK_ACCESSIBLE(obj)); }

// Builds the list on the first call and returns the same one until DropChildren clears it. Without
// a Source or an items function the list is empty, and that result is kept as well.
std::vector<AtkObject*>& Children(AtkObject* obj) {
  SkinAccessible* self = AsAccessible(obj);
  if (!self->children) {
    self->children = new std::vector<AtkObject*>();
    GtkWidget* area = AreaOf(obj);
    if (Source* source = SourceOf(area); source && source->items) {
      const std::vector<AccessibleItem> items = source->items();
      for (size_t i = 0; i < items.size(); ++i) self->children->push_back(NewItem(obj, area, int(i), items[i]));
    }
  }
  return *self->children;
}

// The widget is checked before Children is called, so a question that comes after the widget is
// gone does not build a list.
gint AccessibleChildCount(AtkObject* obj) { return AreaOf(obj) ? gint(Children(obj).size()) : 0; }

AtkObject* AccessibleRefChild(AtkObject* obj, gint i) {
  if (!AreaOf(obj)) return nullptr;
  std::vector<AtkObject*>& children = Children(obj);
  if (i < 0 || size_t(i) >= children.size()) return nullptr;
  // The caller receives a reference of its own to release; the list keeps its own.
  return ATK_OBJECT(g_object_ref(children[i]));
}

AtkObjectClass* AccessibleParentClass() { return ATK_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_WIDGET_ACCESSIBLE)); }

void AccessibleInitialize(AtkObject* obj, gpointer data) {
  // The base class has to run first, since it links the accessible to the widget, which is what
  // data points to.
  AccessibleParentClass()->initialize(obj, data);
  atk_object_set_role(obj, ATK_ROLE_PANEL);
  // Stored as a plain pointer without a reference, so this entry does not keep the accessible
  // alive.
  g_object_set_data(G_OBJECT(data), kAccessibleKey, obj);
}

// Gives up the list's references; a child that a client still holds lives on until the client
// releases it. The null at the end makes the next Children call build a new list.
void DropChildren(SkinAccessible* self) {
  if (!self->children) return;
  for (AtkObject* child : *self->children) g_object_unref(child);
  delete self->children;
  self->children = nullptr;
}

void AccessibleFinalize(GObject* object) {
  DropChildren(AsAccessible(object));
  G_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_WIDGET_ACCESSIBLE))->finalize(object);
}

void AccessibleClassInit(gpointer klass, gpointer) {
  G_OBJECT_CLASS(klass)->finalize = AccessibleFinalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->initialize = AccessibleInitialize;
  atk->get_n_children = AccessibleChildCount;
  atk->ref_child = AccessibleRefChild;
}

GType SkinAccessibleType() {
  static GType type =
      g_type_register_static_simple(GTK_TYPE_WIDGET_ACCESSIBLE, "QmSkinAccessible", sizeof(SkinAccessibleClass),
                                    AccessibleClassInit, sizeof(SkinAccessible), nullptr, GTypeFlags(0));
  return type;
}

void AreaClassInit(gpointer klass, gpointer) {
  // GTK creates the accessible itself when one is first requested for the widget, and this tells
  // it to use the type defined here.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), SkinAccessibleType());
}

GType SkinAreaType() {
  static GType type = g_type_register_static_simple(GTK_TYPE_DRAWING_AREA, "QmSkinArea", sizeof(SkinAreaClass),
                                                    AreaClassInit, sizeof(SkinArea), nullptr, GTypeFlags(0));
  return type;
}

// Tells listeners how one item changed.
void Announce(AtkObject* obj, const AccessibleItem& was, const AccessibleItem& now) {
  if (now.role != was.role) atk_object_set_role(obj, RoleOf(now.role));
  // A changed name is signalled both as a name and as text. Going from "9 %" to "10 %" removes 3
  // characters at 0 and then inserts 4 at 0; an empty old or new name skips its half.
  if (now.name != was.name) {
    atk_object_set_name(obj, now.name.c_str());
    // The text went and came whole.
    const gint before = gint(g_utf8_strlen(was.name.c_str(), -1)), after = gint(g_utf8_strlen(now.name.c_str(), -1));
    if (before > 0) g_signal_emit_by_name(obj, "text-remove", 0, before, was.name.c_str());
    if (after > 0) g_signal_emit_by_name(obj, "text-insert", 0, after, now.name.c_str());
  }
  if (now.visible != was.visible) {
    atk_object_notify_state_change(obj, ATK_STATE_VISIBLE, now.visible);
    atk_object_notify_state_change(obj, ATK_STATE_SHOWING, now.visible);
  }
  if (now.enabled != was.enabled) {
    atk_object_notify_state_change(obj, ATK_STATE_ENABLED, now.enabled);
    atk_object_notify_state_change(obj, ATK_STATE_SENSITIVE, now.enabled);
  }
  if (now.checked != was.checked) atk_object_notify_state_change(obj, ATK_STATE_CHECKED, now.checked);
  if (now.focused != was.focused) atk_object_notify_state_change(obj, ATK_STATE_FOCUSED, now.focused);
  if (now.value != was.value) g_signal_emit_by_name(obj, "value-changed", gdouble(now.value), now.name.c_str());
  if (now.rect != was.rect) {
    // The signal passes the rectangle's address, and handlers run before the emit returns, so a
    // local variable is enough.
    AtkRectangle r{now.rect.left, now.rect.top, now.rect.Width(), now.rect.Height()};
    g_signal_emit_by_name(obj, "bounds-changed", &r);
  }
}

}  // namespace

GtkWidget* NewSkinArea(Source source) {
  GtkWidget* area = GTK_WIDGET(g_object_new(SkinAreaType(), nullptr));
  // The widget owns this heap copy, and the callback deletes it when the widget's data is cleared.
  g_object_set_data_full(G_OBJECT(area), kSourceKey, new Source(std::move(source)),
                         [](gpointer p) { delete static_cast<Source*>(p); });
  return area;
}

void Sync(GtkWidget* area) {
  auto* obj = static_cast<AtkObject*>(g_object_get_data(G_OBJECT(area), kAccessibleKey));
  // No accessible has been made for this area, so there is nobody to tell.
  if (!obj) return;
  SkinAccessible* self = AsAccessible(obj);
  if (!self->children) return;  // nobody has looked at the children yet
  Source* source = SourceOf(area);
  if (!source || !source->items) return;
  const std::vector<AccessibleItem> items = source->items();
  std::vector<AtkObject*>& children = *self->children;
  // Items are matched by position alone. With an equal count, item i is taken to be the same
  // control as before, and a reordered list shows up as changes to the existing children.
  if (items.size() != children.size()) {
    // A different list: the children are made anew.
    for (size_t i = children.size(); i-- > 0;) {
      // Removal is signalled from the last child to the first, so each index is still right when
      // it is sent: 2, 1, 0 for three children. The objects stay referenced until all the signals
      // are out.
      g_signal_emit_by_name(obj, "children-changed::remove", guint(i), children[i]);
    }
    // This deletes the vector that children refers to, so the code below goes through
    // self->children.
    DropChildren(self);
    // The first Children call here rebuilds the list and asks the Source for its items again;
    // later rounds only read it.
    for (size_t i = 0; i < Children(obj).size(); ++i) {
      g_signal_emit_by_name(obj, "children-changed::add", guint(i), (*self->children)[i]);
    }
    return;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    SkinItem* item = AsItem(children[i]);
    // The old data is saved and the copy overwritten before anything is announced, so a listener
    // that queries the item from inside a signal already gets the new values.
    const AccessibleItem was = *item->item;
    *item->item = items[i];
    Announce(children[i], was, items[i]);
  }
}

}  // namespace platform::gtk_accessible
