/*
 * Implements the Widget interface purely as stored state, with no drawing and no native control
 * behind it. Setters write the fields that getters read back, and focus is kept consistent with
 * visibility and enabling. Tables and lists share one store of text rows, whose cells are reached
 * by checked indexes.
 */
#pragma once
// A widget whose content lives in memory: the offscreen host's widgets, and
// the model the GTK widgets keep beside their views.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace platform::detail {

// A widget that keeps its content in memory.
class MemoryWidget : public Widget {
 public:
  MemoryWidget(Kind kind, const Rect& rect, const std::string& text) : kind_(kind), rect_(rect), text_(text) {}
  Kind kind() const override { return kind_; }
  // A hidden or disabled widget loses the focus and cannot take it.
  void SetVisible(bool visible) override {
    visible_ = visible;
    // Showing the widget again does not bring the focus back; SetFocus must be called anew.
    focused_ = focused_ && visible;
  }
  bool IsVisible() const override { return visible_; }
  void SetEnabled(bool enabled) override {
    enabled_ = enabled;
    focused_ = focused_ && enabled;
  }
  bool IsEnabled() const override { return enabled_; }
  void SetFont(const Font*) override {}
  void SetText(const std::string& text) override { text_ = text; }
  std::string GetText() const override { return text_; }
  Rect GetRect() const override { return rect_; }
  void SetFocus(bool focus) override { focused_ = focus && visible_ && enabled_; }
  bool HasFocus() const override { return focused_; }
  void SetAccessibleName(const std::string& name) override { accessibleName_ = name; }
  std::string AccessibleName() const override { return accessibleName_; }
  void AddColumn(const std::string& title, int) override {
    if (kind_ == Kind::kTable) columns_.push_back(title);
  }
  // A list has one column without a stored title, so ColumnTitle(0) gives an empty string for it.
  int ColumnCount() const override { return kind_ == Kind::kList ? 1 : int(columns_.size()); }
  std::string ColumnTitle(int column) const override {
    return column >= 0 && column < int(columns_.size()) ? columns_[column] : std::string();
  }
  void InsertRow(int row, const std::string& first) override {
    if (kind_ != Kind::kTable && kind_ != Kind::kList) return;
    // An out-of-range position is pulled to the nearest end: with 2 rows, 99 appends at index 2
    // and -1 inserts at 0.
    row = std::clamp(row, 0, int(rows_.size()));
    // A row gets its width here and AddColumn does not widen it later, so columns are added before
    // rows. At least one cell is made, because the next line writes to cell 0 even in a table
    // without columns.
    rows_.insert(rows_.begin() + row, std::vector<std::string>(std::max(ColumnCount(), 1)));
    rows_[row][0] = first;
  }
  // Positions outside the stored rows are ignored, and Cell answers them with an empty string.
  void SetCell(int row, int column, const std::string& text) override {
    if (row >= 0 && row < int(rows_.size()) && column >= 0 && column < int(rows_[row].size())) {
      rows_[row][column] = text;
    }
  }
  void DeleteAllRows() override { rows_.clear(); }
  int RowCount() const override { return int(rows_.size()); }
  std::string Cell(int row, int column) const override {
    if (row >= 0 && row < int(rows_.size()) && column >= 0 && column < int(rows_[row].size())) {
      return rows_[row][column];
    }
    return {};
  }

 protected:
  Kind kind_;
  Rect rect_;
  std::string text_;
  bool visible_ = true;
  bool enabled_ = true;
  bool focused_ = false;
  std::string accessibleName_;
  std::vector<std::string> columns_;
  std::vector<std::vector<std::string>> rows_;
};


}  // namespace platform::detail
