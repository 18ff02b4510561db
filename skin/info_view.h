#pragma once
// The information view: a plain diagnostic window for developers and support
// with the live state of every download segment in a table and, on a second
// tab, every line the program logs. It exists only when the debug setting
// "show_info_view" is 1.

#include <cstdint>
#include <string>
#include <vector>

#include "skin/common_dlg.h"

// One download segment as the table shows it.
struct InfoViewSegment {
  int number = 0;
  int64_t start = 0;
  int64_t end = 0;
  int64_t current = 0;
  uint64_t speed = 0;  // bytes per second
  bool transferring = false;
  std::string statusName;
  std::string url;
};

class InfoViewDlg : public CommonDlg {
 public:
  intptr_t OnInitDialog(WindowHandle window) override;
  intptr_t DialogProc(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

  // Rebuilds the table from the segments (in order) and the total speed row,
  // at most once a second. Window thread.
  void Refresh(const std::vector<InfoViewSegment>* segments);
  void AddLine(const std::string& text);

  platform::Widget* listView = nullptr;
  platform::Widget* listBox = nullptr;
  uint32_t lastRefresh = 0;
};

// Creates and shows the view when "show_info_view" is 1. Returns 1.
int OpenInfoView();
// Hands the segments to the view; null means no transfer state. Any thread;
// the table is rebuilt on the view's thread.
void RefreshInfoView(const std::vector<InfoViewSegment>* segments);
// Appends a log line to the view's list. Any thread; returns 0. Does nothing
// when there is no view.
int AddInfoViewLine(const char* text);
// Closes and frees the view; harmless when there is none.
void CloseInfoView();
// The view when one is open (window thread), for tests.
InfoViewDlg* CurrentInfoView();
