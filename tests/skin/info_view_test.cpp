// The information view: the segment table and the log list.

#include <filesystem>

#include "platform/clock.h"
#include "platform/debug_settings.h"
#include "skin/info_view.h"
#include "tests/skin/skin_fixture.h"

namespace {

// Opens the information view on the offscreen host and checks its segment table and log list. Each
// test writes the setting first and then calls OpenInfoView, since the setting decides whether a
// view exists at all. Table rows arrive through a direct Refresh or through RefreshInfoView, which
// posts, and log lines come from a second thread. Posted work and button clicks take effect only
// while the test pumps the host, so those checks wait on a condition first.
class InfoViewTest : public OffscreenTest {
 protected:
  void EnableView(int value) {
    const std::string path = platform::DebugSettingsPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    qmtest::WriteFileBytes(path, "[root]\r\nshow_info_view=" + std::to_string(value) + "\r\n");
  }
  void TearDown() override {
    // Closes the view before the base fixture's teardown. Some tests have closed it already, so a
    // repeated close has to be harmless.
    CloseInfoView();
    OffscreenTest::TearDown();
  }
  // Lets the view take the next refresh at once.
  static void Unthrottle(InfoViewDlg* view) { view->lastRefresh = platform::TickCount() - 1000; }
};

TEST_F(InfoViewTest, OnlyTheSettingOneOpensIt) {
  for (int value : {0, 2}) {
    SCOPED_TRACE(value);
    EnableView(value);
    // The result is 1 even though no view opens, so callers can't use it to tell whether one
    // exists; CurrentInfoView tells that.
    EXPECT_EQ(OpenInfoView(), 1);
    EXPECT_EQ(CurrentInfoView(), nullptr);
    EXPECT_EQ(AddInfoViewLine("dropped"), 0);
    CloseInfoView();
    EXPECT_TRUE(host_->Windows().empty());
  }
}

TEST_F(InfoViewTest, TableRowsAndTheTotalSpeedRow) {
  EnableView(1);
  OpenInfoView();
  InfoViewDlg* view = CurrentInfoView();
  ASSERT_NE(view, nullptr);
  auto* window = static_cast<platform::OffscreenWindow*>(view->hwnd);
  EXPECT_EQ(window->title(), "Info View");
  EXPECT_TRUE(window->IsVisible());
  platform::Widget* table = view->listView;
  ASSERT_EQ(table->ColumnCount(), 8);
  const char* titles[] = {"Num", "Start", "End", "Current", "Rate", "Speed", "Status", "Url"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(table->ColumnTitle(i), titles[i]);

  std::vector<InfoViewSegment> none;
  Unthrottle(view);
  view->Refresh(&none);
  // An empty segment list still gives one row, the total.
  ASSERT_EQ(table->RowCount(), 1);
  EXPECT_EQ(table->Cell(0, 0), "Total Speed:");
  EXPECT_EQ(table->Cell(0, 1), "0Byte");

  std::vector<InfoViewSegment> segments = {
      {0, 0, 1048576, 262144, 2048, true, "Downloading", "http://127.0.0.2/q.exe"},
      {1, 1048576, 2097152, 2097152, 4096, false, "Finished", "http://127.0.0.3/q.exe"},
      {2, 2097152, 3145728, 2621440, 1024, true, "Downloading", "http://127.0.0.4/q.exe"}};
  // A refresh within the second is skipped.
  view->Refresh(&segments);
  EXPECT_EQ(table->RowCount(), 1);

  Unthrottle(view);
  RefreshInfoView(&segments);  // posted to the view's thread
  // Four rows are the three segments plus the total, which comes last.
  ASSERT_TRUE(host_->Pump([&] { return table->RowCount() == 4; }, 30000));
  // Exactly 1048576 bytes still prints in KB, while 2097152 prints as 2.00MB. The rate is 262144
  // of 1048576 bytes, or 25.00 percent.
  const std::vector<std::string> first = {"0",       "0Byte",   "1024.00KB",  "256.00KB",
                                          "25.00",   "2.00KB/s", "Downloading", "http://127.0.0.2/q.exe"};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(table->Cell(0, c), first[c]) << c;
  EXPECT_EQ(table->Cell(1, 4), "100.00");
  EXPECT_EQ(table->Cell(2, 1), "2.00MB");
  EXPECT_EQ(table->Cell(3, 0), "Total Speed:");
  // 2048 + 1024 = 3072 bytes, shown as 3.00KB; adding the finished segment's 4096 would give
  // 7.00KB.
  EXPECT_EQ(table->Cell(3, 1), "3.00KB");  // the finished segment does not count
}

TEST_F(InfoViewTest, LogAndInfoButtonsSwitchWithoutLosingContent) {
  EnableView(1);
  OpenInfoView();
  InfoViewDlg* view = CurrentInfoView();
  ASSERT_NE(view, nullptr);
  auto* window = static_cast<platform::OffscreenWindow*>(view->hwnd);
  std::thread logger([] {
    AddInfoViewLine("first line");
    AddInfoViewLine("second line");
  });
  // Joining before pumping works only because AddInfoViewLine doesn't wait for the window's
  // thread, which is this one.
  logger.join();
  ASSERT_TRUE(host_->Pump([&] { return view->listBox->RowCount() == 2; }, 30000));
  std::vector<InfoViewSegment> none;
  Unthrottle(view);
  view->Refresh(&none);

  platform::Widget* infoButton = nullptr;
  platform::Widget* logButton = nullptr;
  for (auto& w : window->widgets()) {
    // Any button not labelled "Info" is taken as the log button, so this relies on the view having
    // just two.
    if (w->kind() == platform::Widget::Kind::kButton) (w->GetText() == "Info" ? infoButton : logButton) = w.get();
  }
  ASSERT_TRUE(infoButton && logButton);
  EXPECT_TRUE(view->listView->IsVisible());
  EXPECT_FALSE(view->listBox->IsVisible());

  window->ClickWidget(logButton);
  ASSERT_TRUE(host_->Pump([&] { return view->listBox->IsVisible(); }, 30000));
  EXPECT_FALSE(view->listView->IsVisible());
  window->ClickWidget(infoButton);
  ASSERT_TRUE(host_->Pump([&] { return view->listView->IsVisible(); }, 30000));
  EXPECT_FALSE(view->listBox->IsVisible());
  // Both lists keep their rows while hidden; switching changes only visibility.
  EXPECT_EQ(view->listBox->Cell(1, 0), "second line");
  EXPECT_EQ(view->listView->Cell(0, 0), "Total Speed:");

  CloseInfoView();
  EXPECT_EQ(CurrentInfoView(), nullptr);
  EXPECT_TRUE(host_->Windows().empty());
}

}  // namespace
