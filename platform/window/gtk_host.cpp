// The GTK 3 host: an undecorated GtkWindow per skinned dialog with a drawing
// area that shows the published frame, real GTK widgets placed in a GtkFixed
// above it, and the default main context as the message loop.
//
// On X11 the program places its windows itself: a shadow is a translucent
// window of its own that follows its owner. On Wayland the compositor places
// every window and puts none beside another: a shadow window there is drawn
// by its owner, in a transparent, click-through margin around the owner's
// content, and owned windows are left to the compositor (transient for their
// owner).

#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/folders.h"
#include "platform/resources.h"
#include "platform/window/gtk_accessible.h"
#include "platform/window/memory_widget.h"
#include "platform/window/thread_handover.h"
#include "platform/window/window_base.h"

namespace platform {

namespace {

class GtkHost;

// The display is a Wayland compositor's (asked once the display is open).
bool OnWayland() {
  static const bool on = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
  return on;
}

// A real widget; the memory model answers the reads.
class GtkWidgetImpl : public detail::MemoryWidget {
 public:
  GtkWidgetImpl(Kind kind, const Rect& rect, const std::string& text) : MemoryWidget(kind, rect, text) {}
  ~GtkWidgetImpl() override {
    if (store_) g_object_unref(store_);
  }

  GtkWidget* outer = nullptr;  // what sits in the GtkFixed
  GtkWidget* inner = nullptr;  // the entry, button, frame or tree view
  const std::atomic<bool>* lost = nullptr;  // the window's: its widgets are gone
  bool gone() const { return lost && lost->load(); }
  GtkListStore* store_ = nullptr;
  GtkCssProvider* css = nullptr;

  void SetVisible(bool visible) override {
    MemoryWidget::SetVisible(visible);
    if (!gone()) gtk_widget_set_visible(outer, visible);
  }
  void SetEnabled(bool enabled) override {
    MemoryWidget::SetEnabled(enabled);
    if (!gone()) gtk_widget_set_sensitive(outer, enabled);
  }
  void SetFocus(bool focus) override {
    if (gone()) return;
    if (focus) {
      gtk_widget_grab_focus(inner);
    } else if (gtk_widget_has_focus(inner)) {
      gtk_window_set_focus(GTK_WINDOW(gtk_widget_get_toplevel(inner)), nullptr);
    }
  }
  bool HasFocus() const override { return !gone() && gtk_widget_has_focus(inner); }
  void SetAccessibleName(const std::string& name) override {
    MemoryWidget::SetAccessibleName(name);
    if (!gone()) atk_object_set_name(gtk_widget_get_accessible(inner), name.c_str());
  }
  void SetFont(const Font* font) override {
    if (!font || gone()) return;
    const FontSpec& spec = FontSpecOf(font);
    std::string family = ResolvedFamily(spec.face);
    std::string rule = "* { font-family: " + family + "; font-size: " + std::to_string(spec.pixelHeight) +
                       "px; padding-left: 4px; padding-top: 1px; }";
    if (!css) {
      css = gtk_css_provider_new();
      gtk_style_context_add_provider(gtk_widget_get_style_context(inner), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  }
  void SetText(const std::string& text) override {
    MemoryWidget::SetText(text);
    if (gone()) return;
    switch (kind_) {
      case Kind::kEntry: gtk_entry_set_text(GTK_ENTRY(inner), text.c_str()); break;
      case Kind::kButton: gtk_button_set_label(GTK_BUTTON(inner), text.c_str()); break;
      case Kind::kGroup: gtk_frame_set_label(GTK_FRAME(inner), text.c_str()); break;
      default: break;
    }
  }
  std::string GetText() const override {
    if (kind_ == Kind::kEntry && !gone()) {
      const char* text = gtk_entry_get_text(GTK_ENTRY(inner));
      return text ? text : MemoryWidget::GetText();
    }
    return MemoryWidget::GetText();
  }
  void AddColumn(const std::string& title, int width) override {
    if (kind_ != Kind::kTable || gone()) return;
    MemoryWidget::AddColumn(title, width);
    const int index = ColumnCount() - 1;
    GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
    GtkTreeViewColumn* column =
        gtk_tree_view_column_new_with_attributes(title.c_str(), renderer, "text", index, nullptr);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, width);
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(inner), column);
    RebuildStore();
  }
  void InsertRow(int row, const std::string& first) override {
    MemoryWidget::InsertRow(row, first);
    if (gone()) return;
    row = std::clamp(row, 0, RowCount() - 1);
    GtkTreeIter it;
    gtk_list_store_insert(store_, &it, row);
    gtk_list_store_set(store_, &it, 0, first.c_str(), -1);
  }
  void SetCell(int row, int column, const std::string& text) override {
    MemoryWidget::SetCell(row, column, text);
    if (gone()) return;
    GtkTreeIter it;
    if (column < ColumnCount() && gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &it, nullptr, row)) {
      gtk_list_store_set(store_, &it, column, text.c_str(), -1);
    }
  }
  void DeleteAllRows() override {
    MemoryWidget::DeleteAllRows();
    if (store_ && !gone()) gtk_list_store_clear(store_);
  }

  // A new store with one string column per table column; rows are copied.
  void RebuildStore() {
    const int n = std::max(ColumnCount(), 1);
    std::vector<GType> types(n, G_TYPE_STRING);
    GtkListStore* next = gtk_list_store_newv(n, types.data());
    for (int r = 0; r < RowCount(); ++r) {
      GtkTreeIter it;
      gtk_list_store_append(next, &it);
      for (int c = 0; c < n; ++c) gtk_list_store_set(next, &it, c, Cell(r, c).c_str(), -1);
    }
    gtk_tree_view_set_model(GTK_TREE_VIEW(inner), GTK_TREE_MODEL(next));
    if (store_) g_object_unref(store_);
    store_ = next;
  }
};

class GtkWindowImpl : public detail::WindowBase {
 public:
  GtkWindowImpl(GtkHost* host, const WindowOptions& options, MessageProc proc);

  Rect GetWindowRect() const override { return rect_; }
  void Move(int x, int y, int width, int height) override;
  void Show() override;
  void Hide() override;
  void Minimize() override;
  void Restore() override;
  bool IsVisible() const override { return visible_; }
  bool IsMinimized() const override { return minimized_; }
  void SetTitle(const std::string& title) override {
    if (!lost_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }
  void SetTimer(int id, int intervalMs) override;
  void KillTimer(int id) override;
  void Invalidate() override { RequestRedraw(); }
  void BeginMoveDrag(int screenX, int screenY) override {
    if (!lost_) gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, screenX, screenY, lastEventTime_);
  }
  void SetCapture() override { capture_ = true; }
  void ReleaseCapture() override { capture_ = false; }
  bool HasCapture() const override { return capture_; }
  Widget* CreateWidget(Widget::Kind kind, const Rect& rect, const std::string& text, int commandId) override;
  void EndDialog(intptr_t result) override {
    WindowBase::EndDialog(result);
    g_main_context_wakeup(nullptr);
  }
  void Destroy() override;

  GtkWidget* gtkWindow() const { return window_; }
  // Destroyed by someone else: nothing of GTK may be touched any more.
  bool lost() const { return lost_.load(); }
  // Shows again what changed since the last redraw: the whole window, or
  // the region of every changed area.
  void RedrawNow() {
    redrawPending_ = false;
    if (drawnBy_) {
      // A shadow drawn by its owner: the owner's margin shows it.
      if (!drawnBy_->lost_) gtk_widget_queue_draw(drawnBy_->window_);
      return;
    }
    bool whole;
    {
      std::lock_guard<std::mutex> hold(dirtyLock_);
      whole = dirtyWhole_;
      dirtyWhole_ = false;
      // Swapped, so both keep their memory.
      redrawing_.swap(dirty_);
      dirty_.clear();
    }
    if (lost_) return;
    if (whole) {
      gtk_widget_queue_draw(area_);
    } else if (!redrawing_.empty()) {
      rectangles_.clear();
      for (const Rect& r : redrawing_) rectangles_.push_back({r.left, r.top, r.Width(), r.Height()});
      cairo_region_t* region = cairo_region_create_rectangles(rectangles_.data(), int(rectangles_.size()));
      gtk_widget_queue_draw_region(area_, region);
      cairo_region_destroy(region);
    }
  }

 protected:
  void RequestRedraw() override;
  void RequestRedraw(const Rect& area) override;
  void RequestRedraw(const std::vector<Rect>& areas) override;
  void AddDirty(const Rect* areas, size_t count);
  void AccessibleItemsChanged() override;

 private:
  // The keyboard and the accessible items.
  static bool KeyOf(const GdkEventKey* event, Key* key, bool* shift);
  GtkWidget* NewAccessibleArea();
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void OnDestroyed(GtkWidget*, gpointer self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
  // High-density screens: the scale the window starts with, and the scale
  // it takes when it moves to a screen of another density.
  void FollowScaleFactor();
  // Runs `run` on the window thread when it is idle, if the host and this
  // window still exist then.
  void AtIdle(void (*run)(GtkWindowImpl*));
  static void OnScaleFactor(GObject*, GParamSpec*, gpointer self);
  // Wayland: the margin around the content where the shadow is drawn, what
  // the compositor is told about it, and the shadow's picture in it.
  void SetShadowMargin(const GtkBorder& margin);
  static void OnAllocated(GtkWidget*, GdkRectangle*, gpointer self);
  static gboolean OnDrawMargin(GtkWidget*, cairo_t* cr, gpointer self);

  GtkHost* gtkHost_;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* area_ = nullptr;
  Rect rect_;
  std::atomic<bool> visible_{false};
  std::atomic<bool> minimized_{false};
  bool capture_ = false;
  guint32 lastEventTime_ = GDK_CURRENT_TIME;
  std::atomic<bool> redrawPending_{false};
  std::mutex dirtyLock_;  // what the next redraw shows again
  bool dirtyWhole_ = false;
  std::vector<Rect> dirty_;
  // RedrawNow's areas and their cairo form; window thread.
  std::vector<Rect> redrawing_;
  std::vector<cairo_rectangle_int_t> rectangles_;
  std::atomic<bool> accessibleSyncPending_{false};
  std::map<int, guint> timers_;
  std::vector<std::unique_ptr<GtkWidgetImpl>> widgets_;
  std::atomic<bool> lost_{false};
  bool destroying_ = false;
  // Wayland: the shadow window this window draws in its margin; for a shadow
  // window, the owner that draws it. Window thread; each clears the other's
  // link when it goes.
  GtkWindowImpl* drawnShadow_ = nullptr;
  GtkWindowImpl* drawnBy_ = nullptr;
  GtkBorder margin_{0, 0, 0, 0};
};

class GtkHost : public detail::HostBase {
 public:
  GtkHost() {
    std::lock_guard<std::mutex> hold(LiveLock());
    Live().insert(this);
  }
  ~GtkHost() override {
    // Work queued for this host runs now, while it still exists; anything
    // queued later finds the host gone and does nothing.
    if (IsWindowThread()) {
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }
    std::lock_guard<std::mutex> hold(LiveLock());
    Live().erase(this);
  }
  static bool Alive(const GtkHost* host) {
    std::lock_guard<std::mutex> hold(LiveLock());
    return Live().count(host) != 0;
  }
  const char* Name() const override { return "gtk"; }
  Window* CreateWindow(const WindowOptions& options, MessageProc proc) override {
    auto* w = new GtkWindowImpl(this, options, std::move(proc));
    w->Attach();
    w->Dispatch(kMsgCreate, 0, 0);
    return w;
  }
  intptr_t RunModal(Window* window) override {
    if (!IsWindowThread()) {
      intptr_t r = 0;
      RunOnWindowThread([&] { r = RunModal(window); });
      return r;
    }
    auto* w = static_cast<GtkWindowImpl*>(window);
    w->ResetEnded();
    // Modal to its owner only: the grab covers the owner's window group, so
    // the program's other windows keep their input. A window without an
    // owner blocks nothing.
    GtkWindow* gw = GTK_WINDOW(w->gtkWindow());
    const bool owned = w->owner() != nullptr;
    if (owned) gtk_window_set_modal(gw, TRUE);
    w->Show();
    while (!w->ended()) g_main_context_iteration(nullptr, TRUE);
    if (owned && !w->lost()) gtk_window_set_modal(gw, FALSE);
    return w->result();
  }
  void PostTask(std::function<void()> task) override {
    auto* held = new std::function<void()>(std::move(task));
    QM_HANDOVER_POST(held);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          QM_HANDOVER_TAKE(data);
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        held,
        [](gpointer data) {
          QM_HANDOVER_TAKE(data);
          delete static_cast<std::function<void()>*>(data);
        });
    g_main_context_wakeup(nullptr);
  }
  int ScreenWidth() const override { return Geometry().width; }
  int ScreenHeight() const override { return Geometry().height; }
  bool IsComposited() const override {
    bool on = false;
    const_cast<GtkHost*>(this)->RunOnWindowThread([&] { on = gdk_screen_is_composited(gdk_screen_get_default()); });
    return on;
  }
  std::optional<std::string> ChooseFolder(Window* owner, const std::string& title, const std::string& initialFolder,
                                          const std::string& acceptText, const std::string& cancelText) override {
    // Button texts are mnemonics: an "_" of the text itself is doubled.
    auto label = [](const std::string& text, const char* fallback) {
      if (text.empty()) return std::string(fallback);
      std::string out;
      for (const char c : text) out += c == '_' ? std::string("__") : std::string(1, c);
      return out;
    };
    const std::string accept = label(acceptText, "_OK"), cancel = label(cancelText, "_Cancel");
    // A folder that does not exist yet is not made for the chooser: it
    // starts in the nearest ancestor that exists.
    const std::optional<std::string> start = NearestExistingFolder(initialFolder);
    std::optional<std::string> chosen;
    RunOnWindowThread([&] {
      GtkWindow* parent = owner ? GTK_WINDOW(static_cast<GtkWindowImpl*>(owner)->gtkWindow()) : nullptr;
      GtkWidget* dialog =
          gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, cancel.c_str(),
                                      GTK_RESPONSE_CANCEL, accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
      // The chooser's modal run blocks its owner's group, not every window.
      if (parent) gtk_window_group_add_window(gtk_window_get_group(parent), GTK_WINDOW(dialog));
      gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
      if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
      if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
          chosen = name;
          g_free(name);
        }
      }
      gtk_widget_destroy(dialog);
    });
    return chosen;
  }
  // The picture is at the screen's scale: device pixels, as the screen
  // shows them.
  Image CaptureScreen(const Rect& rect) override {
    Image out;
    RunOnWindowThread([&] {
      gdk_display_sync(gdk_display_get_default());
      GdkWindow* root = gdk_get_default_root_window();
      out = Image(rect.Width(), rect.Height(), Image::Format::kRgb24, gdk_window_get_scale_factor(root));
      GdkPixbuf* pix = gdk_pixbuf_get_from_window(root, rect.left, rect.top, rect.Width(), rect.Height());
      if (!pix || out.Empty()) return;
      const int channels = gdk_pixbuf_get_n_channels(pix);
      const int stride = gdk_pixbuf_get_rowstride(pix);
      const guchar* data = gdk_pixbuf_get_pixels(pix);
      const int rows = std::min(out.PixelHeight(), gdk_pixbuf_get_height(pix));
      const int columns = std::min(out.PixelWidth(), gdk_pixbuf_get_width(pix));
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
          const guchar* p = data + y * stride + x * channels;
          out.Row(y)[x] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        }
      }
      out.MarkDirty();
      g_object_unref(pix);
    });
    return out;
  }

 private:
  static std::mutex& LiveLock() {
    static std::mutex lock;
    return lock;
  }
  static std::set<const GtkHost*>& Live() {
    static auto* live = new std::set<const GtkHost*>();
    return *live;
  }
  GdkRectangle Geometry() const {
    GdkRectangle g{0, 0, 1024, 768};
    const_cast<GtkHost*>(this)->RunOnWindowThread([&] {
      GdkDisplay* display = gdk_display_get_default();
      GdkMonitor* m = gdk_display_get_primary_monitor(display);
      if (!m) m = gdk_display_get_monitor(display, 0);
      if (m) gdk_monitor_get_geometry(m, &g);
    });
    return g;
  }
};

GtkWindowImpl::GtkWindowImpl(GtkHost* host, const WindowOptions& options, MessageProc proc)
    : WindowBase(host, options, std::move(proc)),
      gtkHost_(host),
      rect_{0, 0, std::max(options.width, 1), std::max(options.height, 1)} {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  if (options.kind != WindowKind::kPlain) gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  // Every window without an owner starts a window group of its own, and
  // owned windows join their owner's: a modal window then holds the input of
  // its owner's group and leaves the program's other windows working.
  if (options.owner) {
    GtkWindow* parent = GTK_WINDOW(static_cast<GtkWindowImpl*>(options.owner)->gtkWindow());
    gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
    gtk_window_group_add_window(gtk_window_get_group(parent), GTK_WINDOW(window_));
  } else {
    GtkWindowGroup* group = gtk_window_group_new();
    gtk_window_group_add_window(group, GTK_WINDOW(window_));
    g_object_unref(group);  // the window keeps it
  }
  fixed_ = gtk_fixed_new();
  area_ = NewAccessibleArea();
  gtk_widget_set_size_request(area_, rect_.Width(), rect_.Height());
  gtk_fixed_put(GTK_FIXED(fixed_), area_, 0, 0);
  gtk_container_add(GTK_CONTAINER(window_), fixed_);
  gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(OnButton), this);
  g_signal_connect(area_, "button-release-event", G_CALLBACK(OnButton), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroyed), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
  FollowScaleFactor();
  if (OnWayland() && options.kind == WindowKind::kShadow && options.owner) {
    // Never shown itself: its owner draws its picture.
    drawnBy_ = static_cast<GtkWindowImpl*>(options.owner);
    if (drawnBy_->drawnShadow_) drawnBy_->drawnShadow_->drawnBy_ = nullptr;
    drawnBy_->drawnShadow_ = this;
  } else if (OnWayland() && options.kind == WindowKind::kSkinned) {
    // Ready for a shadow in its margin: translucent where nothing is drawn,
    // with no background of the theme's, so the compositor blends it.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, rgba);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
    GtkCssProvider* clear = gtk_css_provider_new();
    gtk_css_provider_load_from_data(clear, "window { background-color: transparent; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(clear),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(clear);
    g_signal_connect(window_, "draw", G_CALLBACK(OnDrawMargin), this);
    g_signal_connect_after(window_, "size-allocate", G_CALLBACK(OnAllocated), this);
  }
  if (options.kind == WindowKind::kShadow) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, rgba);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  gtk_widget_show_all(fixed_);
  gtk_widget_realize(window_);
  if (options.kind == WindowKind::kShadow) {
    // Click-through: an empty input shape lets the pointer reach what is below.
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, none);
    cairo_region_destroy(none);
  }
}

void GtkWindowImpl::Move(int x, int y, int width, int height) {
  if (lost_) return;
  const bool moved = x != rect_.left || y != rect_.top;
  const bool sized = width != rect_.Width() || height != rect_.Height();
  rect_ = Rect{x, y, x + width, y + height};
  ResizeShown(width, height);
  gtk_widget_set_size_request(area_, width, height);
  if (drawnBy_) {
    // The shadow's place around its owner becomes the owner's margin.
    if (!drawnBy_->lost_) {
      const Rect owner = drawnBy_->rect_;
      auto side = [](int pixels) { return gint16(std::max(pixels, 0)); };
      drawnBy_->SetShadowMargin(GtkBorder{side(owner.left - x), side(rect_.right - owner.right), side(owner.top - y),
                                          side(rect_.bottom - owner.bottom)});
    }
  } else if (OnWayland()) {
    // The compositor places the window; its size holds the margin.
    gtk_window_resize(GTK_WINDOW(window_), width + margin_.left + margin_.right,
                      height + margin_.top + margin_.bottom);
  } else {
    gtk_window_move(GTK_WINDOW(window_), x, y);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
  }
  if (moved) Dispatch(kMsgMove, 0, PackPoint(x, y));
  if (sized) {
    Dispatch(kMsgSize, minimized_ ? kSizeMinimized : kSizeRestored, PackPoint(width, height));
    if (visible_) Dispatch(kMsgPaint, 0, 0);  // a resized window is painted again
  }
}

void GtkWindowImpl::Show() {
  if (visible_ || lost_) return;
  visible_ = true;
  if (drawnBy_) {
    RedrawNow();
  } else {
    if (!OnWayland()) gtk_window_move(GTK_WINDOW(window_), rect_.left, rect_.top);
    gtk_widget_show(window_);
  }
  Dispatch(kMsgShowWindow, 1, 0);
  Dispatch(kMsgPaint, 0, 0);
}

void GtkWindowImpl::Hide() {
  if (!visible_) return;
  visible_ = false;
  if (drawnBy_) {
    RedrawNow();
  } else if (!lost_) {
    gtk_widget_hide(window_);
  }
  Dispatch(kMsgShowWindow, 0, 0);
}

void GtkWindowImpl::Minimize() {
  if (minimized_) return;
  minimized_ = true;
  if (!lost_) gtk_window_iconify(GTK_WINDOW(window_));
  Dispatch(kMsgSize, kSizeMinimized, 0);
}

void GtkWindowImpl::Restore() {
  if (!minimized_) return;
  minimized_ = false;
  if (!lost_) gtk_window_deiconify(GTK_WINDOW(window_));
  Dispatch(kMsgSize, kSizeRestored, PackPoint(rect_.Width(), rect_.Height()));
}

struct TimerData {
  GtkHost* host;
  uint64_t window;
  int id;
};

void GtkWindowImpl::SetTimer(int id, int intervalMs) {
  KillTimer(id);
  auto* data = new TimerData{gtkHost_, this->id(), id};
  QM_HANDOVER_POST(data);
  timers_[id] = g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(std::max(intervalMs, 1)),
      [](gpointer p) -> gboolean {
        QM_HANDOVER_TAKE(p);
        auto* t = static_cast<TimerData*>(p);
        if (!GtkHost::Alive(t->host)) return G_SOURCE_REMOVE;
        auto* w = static_cast<GtkWindowImpl*>(t->host->Find(t->window));
        if (!w) return G_SOURCE_REMOVE;
        w->Dispatch(kMsgTimer, uintptr_t(t->id), 0);
        return G_SOURCE_CONTINUE;
      },
      data, [](gpointer p) {
        QM_HANDOVER_TAKE(p);
        delete static_cast<TimerData*>(p);
      });
}

void GtkWindowImpl::KillTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  g_source_remove(it->second);
  timers_.erase(it);
}

void GtkWindowImpl::AtIdle(void (*run)(GtkWindowImpl*)) {
  struct Target {
    GtkHost* host;
    uint64_t window;
    void (*run)(GtkWindowImpl*);
  };
  auto* target = new Target{gtkHost_, id(), run};
  QM_HANDOVER_POST(target);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        QM_HANDOVER_TAKE(p);
        auto* t = static_cast<Target*>(p);
        if (!GtkHost::Alive(t->host)) return G_SOURCE_REMOVE;
        if (auto* w = static_cast<GtkWindowImpl*>(t->host->Find(t->window))) t->run(w);
        return G_SOURCE_REMOVE;
      },
      target, [](gpointer p) {
        QM_HANDOVER_TAKE(p);
        delete static_cast<Target*>(p);
      });
  g_main_context_wakeup(nullptr);
}

void GtkWindowImpl::RequestRedraw() {
  {
    std::lock_guard<std::mutex> hold(dirtyLock_);
    dirtyWhole_ = true;
  }
  if (redrawPending_.exchange(true)) return;
  AtIdle([](GtkWindowImpl* w) { w->RedrawNow(); });
}

// More areas than this before a redraw: the whole window is shown again.
constexpr size_t kMostDirtyAreas = 4096;

void GtkWindowImpl::RequestRedraw(const Rect& area) { AddDirty(&area, 1); }

void GtkWindowImpl::RequestRedraw(const std::vector<Rect>& areas) { AddDirty(areas.data(), areas.size()); }

void GtkWindowImpl::AddDirty(const Rect* areas, size_t count) {
  {
    std::lock_guard<std::mutex> hold(dirtyLock_);
    if (dirty_.size() + count > kMostDirtyAreas) {
      dirtyWhole_ = true;
      dirty_.clear();
    } else if (!dirtyWhole_) {
      for (size_t i = 0; i < count; ++i) {
        if (areas[i].Width() > 0 && areas[i].Height() > 0) dirty_.push_back(areas[i]);
      }
    }
  }
  if (redrawPending_.exchange(true)) return;
  AtIdle([](GtkWindowImpl* w) { w->RedrawNow(); });
}

Widget* GtkWindowImpl::CreateWidget(Widget::Kind kind, const Rect& rect, const std::string& text, int commandId) {
  if (lost_) return nullptr;
  auto w = std::make_unique<GtkWidgetImpl>(kind, rect, text);
  w->lost = &lost_;
  switch (kind) {
    case Widget::Kind::kEntry:
      w->inner = w->outer = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(w->inner), text.c_str());
      gtk_entry_set_has_frame(GTK_ENTRY(w->inner), TRUE);
      break;
    case Widget::Kind::kButton: {
      w->inner = w->outer = gtk_button_new_with_label(text.c_str());
      struct Click {
        GtkHost* host;
        uint64_t window;
        int id;
      };
      g_signal_connect_data(
          w->inner, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
            auto* c = static_cast<Click*>(p);
            if (!GtkHost::Alive(c->host)) return;
            if (auto* win = static_cast<GtkWindowImpl*>(c->host->Find(c->window))) {
              win->Dispatch(kMsgCommand, uintptr_t(c->id), 0);
            }
          }),
          new Click{gtkHost_, id(), commandId}, +[](gpointer p, GClosure*) { delete static_cast<Click*>(p); },
          GConnectFlags(0));
      break;
    }
    case Widget::Kind::kGroup:
      w->inner = w->outer = gtk_frame_new(text.c_str());
      break;
    case Widget::Kind::kTable:
    case Widget::Kind::kList:
      w->inner = gtk_tree_view_new();
      gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(w->inner), kind == Widget::Kind::kTable);
      if (kind == Widget::Kind::kList) {
        GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
        gtk_tree_view_append_column(GTK_TREE_VIEW(w->inner),
                                    gtk_tree_view_column_new_with_attributes("", renderer, "text", 0, nullptr));
      }
      w->RebuildStore();
      w->outer = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_container_add(GTK_CONTAINER(w->outer), w->inner);
      break;
  }
  gtk_widget_set_size_request(w->outer, rect.Width(), rect.Height());
  gtk_fixed_put(GTK_FIXED(fixed_), w->outer, rect.left, rect.top);
  gtk_widget_show_all(w->outer);
  widgets_.push_back(std::move(w));
  return widgets_.back().get();
}

void GtkWindowImpl::Destroy() {
  Dispatch(kMsgDestroy, 0, 0);
  for (auto& [id, source] : timers_) g_source_remove(source);
  timers_.clear();
  destroying_ = true;
  if (drawnBy_) {
    drawnBy_->drawnShadow_ = nullptr;
    if (!drawnBy_->lost_) gtk_widget_queue_draw(drawnBy_->window_);
  }
  if (drawnShadow_) drawnShadow_->drawnBy_ = nullptr;
  if (!lost_) gtk_widget_destroy(window_);
  delete this;
}

// The toplevel is going: by Destroy, or because another client destroyed
// its window (GTK then destroys the widget itself). In the second case the
// window is lost: its procedure hears it once, and nothing touches GTK again.
void GtkWindowImpl::OnDestroyed(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (w->destroying_ || w->lost_.exchange(true)) return;
  w->visible_ = false;
  w->Dispatch(kMsgWindowLost, 0, 0);
}

gboolean GtkWindowImpl::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // A plain window shows the desktop's own background behind its widgets.
  if (w->options_.kind == WindowKind::kPlain) return FALSE;
  std::lock_guard<std::mutex> hold(w->shownLock_);
  const Image& picture = w->options_.kind == WindowKind::kShadow ? w->translucent_ : w->shown_;
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (picture.Empty()) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  } else {
    picture.Flush();
    cairo_set_source_surface(cr, picture.surface(), 0, 0);
  }
  cairo_paint(cr);
  return TRUE;
}

gboolean GtkWindowImpl::OnButton(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (event->button != 1) return FALSE;
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  w->lastEventTime_ = event->time;
  const intptr_t point = PackPoint(int(event->x), int(event->y));
  if (event->type == GDK_BUTTON_PRESS) {
    w->Dispatch(kMsgLButtonDown, kMouseLeftButton, point);
  } else {
    w->Dispatch(kMsgLButtonUp, 0, point);
  }
  return TRUE;
}

gboolean GtkWindowImpl::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->lastEventTime_ = event->time;
  const uintptr_t held = (event->state & GDK_BUTTON1_MASK) ? kMouseLeftButton : 0;
  w->Dispatch(kMsgMouseMove, held, PackPoint(int(event->x), int(event->y)));
  return TRUE;
}

gboolean GtkWindowImpl::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->Dispatch(kMsgClose, 0, 0);
  return TRUE;  // the procedure decides; the window is destroyed by its owner
}

// Keys a skinned window's procedure takes (Tab, Shift+Tab, Space, Enter,
// Esc) reach it before any widget does; what it leaves takes the default
// way: Enter and Esc become commands, Tab and Space go to GTK.
gboolean GtkWindowImpl::OnKey(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  Key key;
  bool shift;
  if (!KeyOf(event, &key, &shift)) return FALSE;
  w->lastEventTime_ = event->time;
  return w->DispatchKey(key, shift);
}

bool GtkWindowImpl::KeyOf(const GdkEventKey* event, Key* key, bool* shift) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  *shift = (mods & GDK_SHIFT_MASK) != 0;
  if ((mods & ~GDK_SHIFT_MASK) != 0) return false;  // Ctrl, Alt and the like belong to others
  switch (event->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
      *key = kKeyTab;
      return true;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      *key = kKeySpace;
      return true;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      *key = kKeyEnter;
      return true;
    case GDK_KEY_Escape:
      *key = kKeyEscape;
      return true;
    default:
      return false;
  }
}

// The area lives inside the window and goes in Destroy before the window
// does, and its accessibles ask through it only while it exists: the
// callbacks may hold the window itself.
GtkWidget* GtkWindowImpl::NewAccessibleArea() {
  gtk_accessible::Source source;
  source.items = [this] { return AccessibleItems(); };
  source.press = [this](int index) { Post(kMsgAccessiblePress, uintptr_t(index), 0); };
  return gtk_accessible::NewSkinArea(std::move(source));
}

void GtkWindowImpl::AccessibleItemsChanged() {
  if (accessibleSyncPending_.exchange(true)) return;
  AtIdle([](GtkWindowImpl* w) {
    w->accessibleSyncPending_ = false;
    gtk_accessible::Sync(w->area_);
  });
}

gboolean GtkWindowImpl::OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // A Wayland client never learns where its window is.
  if (OnWayland()) return FALSE;
  if (event->x != w->rect_.left || event->y != w->rect_.top) {
    const int width = w->rect_.Width(), height = w->rect_.Height();
    w->rect_ = Rect{event->x, event->y, event->x + width, event->y + height};
    w->Dispatch(kMsgMove, 0, PackPoint(event->x, event->y));
  }
  return FALSE;
}

gboolean GtkWindowImpl::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    const bool iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    if (iconified != w->minimized_) {
      w->minimized_ = iconified;
      w->Dispatch(kMsgSize, iconified ? kSizeMinimized : kSizeRestored,
                  iconified ? 0 : PackPoint(w->rect_.Width(), w->rect_.Height()));
    }
  }
  return FALSE;
}

void GtkWindowImpl::SetShadowMargin(const GtkBorder& margin) {
  if (margin.left == margin_.left && margin.right == margin_.right && margin.top == margin_.top &&
      margin.bottom == margin_.bottom) {
    return;
  }
  margin_ = margin;
  gtk_widget_set_margin_start(fixed_, margin.left);
  gtk_widget_set_margin_end(fixed_, margin.right);
  gtk_widget_set_margin_top(fixed_, margin.top);
  gtk_widget_set_margin_bottom(fixed_, margin.bottom);
  gtk_window_resize(GTK_WINDOW(window_), rect_.Width() + margin.left + margin.right,
                    rect_.Height() + margin.top + margin.bottom);
}

// After GTK's own handling, which tells the compositor the whole window is
// the window: the window is its content (where the compositor centres and
// places it), and the margin lets the pointer through.
void GtkWindowImpl::OnAllocated(GtkWidget*, GdkRectangle* allocation, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  GdkWindow* surface = gtk_widget_get_window(w->window_);
  if (!surface) return;
  const GtkBorder& m = w->margin_;
  gdk_window_set_shadow_width(surface, m.left, m.right, m.top, m.bottom);
  const cairo_rectangle_int_t content{m.left, m.top, std::max(allocation->width - m.left - m.right, 1),
                                      std::max(allocation->height - m.top - m.bottom, 1)};
  cairo_region_t* region = cairo_region_create_rectangle(&content);
  gdk_window_input_shape_combine_region(surface, region, 0, 0);
  cairo_region_destroy(region);
}

// Before the content is drawn: the margin shows the shadow's picture, or
// nothing while the shadow is hidden.
gboolean GtkWindowImpl::OnDrawMargin(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (!gtk_cairo_should_draw_window(cr, gtk_widget_get_window(widget))) return FALSE;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  if (GtkWindowImpl* shadow = w->drawnShadow_; shadow && shadow->visible_) {
    std::lock_guard<std::mutex> hold(shadow->shownLock_);
    const Image& picture = shadow->translucent_;
    if (!picture.Empty()) {
      picture.Flush();
      cairo_set_source_surface(cr, picture.surface(), shadow->rect_.left - w->rect_.left + w->margin_.left,
                               shadow->rect_.top - w->rect_.top + w->margin_.top);
      cairo_paint(cr);
    }
  }
  cairo_restore(cr);
  return FALSE;
}

void GtkWindowImpl::FollowScaleFactor() {
  SetInitialScale(gtk_widget_get_scale_factor(window_));
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(OnScaleFactor), this);
}

void GtkWindowImpl::OnScaleFactor(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->ChangeScale(gtk_widget_get_scale_factor(w->window_));
}

// The X server went away: Xlib ends the process when this returns, so the
// program's handler runs first (it stops what runs and says what happened).
int OnDisplayGone(Display*) {
  static std::atomic<bool> once{false};
  if (!once.exchange(true)) {
    std::fputs("window layer: the connection to the display was lost\n", stderr);
    if (const std::function<void()> handler = DisplayLostHandler()) handler();
  }
  _exit(1);
}

}  // namespace

std::unique_ptr<WindowHost> CreateGtkHost(std::string* error) {
  auto named = [](const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value ? std::string(value) : std::string();
  };
  const std::string x11 = named("DISPLAY"), wayland = named("WAYLAND_DISPLAY");
  // The windows place themselves (the shadow follows its owner, message
  // boxes are centred on it), which a Wayland client cannot do: on a Wayland
  // desktop that offers an X server (XWayland) the windows use that. Without
  // one, or with GDK_BACKEND=wayland, they open on Wayland itself, where a
  // window draws its shadow in a margin of its own and the compositor places
  // the boxes (see the top of this file).
  gdk_set_allowed_backends("x11,wayland");
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) {
      if (x11.empty() && wayland.empty()) {
        *error = "DISPLAY is not set";
      } else {
        const char* asked = gdk_get_display_arg_name();
        const std::string name = asked ? asked : !x11.empty() ? x11 : wayland;
        *error = "the display \"" + name + "\" could not be opened";
      }
    }
    return nullptr;
  }
  // gtk_init sets every locale category from the user's environment. Texts
  // on screen keep the user's language, but numbers written into logs,
  // reports, addresses and command lines must read the same in every
  // locale: printf and strtod go back to the "C" number format.
  setlocale(LC_NUMERIC, "C");
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(OnDisplayGone);
  // Every window of the program carries the program icon.
  if (auto icon = FindResource("ICON", 107)) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->data()), icon->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
    }
    g_object_unref(loader);
  }
  return std::make_unique<GtkHost>();
}

}  // namespace platform
