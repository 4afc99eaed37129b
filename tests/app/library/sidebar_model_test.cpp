/*
 * Checks which folder rows the sidebar lists, how its clicks change the selection and the current
 * page, and when sharing is offered. The fixture puts four clips into the state and has the view
 * model build the folder tree from them, in that order, since the tree is made from the state's
 * clips. The tests then call the sidebar model and read the outcome from its rows, the state and
 * the view model.
 */
#include "app/library/sidebar_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/library/library_view_model.h"
#include "app/shell/app_state.h"
#include "library_fixtures.h"

namespace vantorel::app {
namespace {

using testing::clip;

// Trip/Day 1/Morning, Trip/Day 2, Studio (clips only), and one clip at the top.
std::vector<catalogkit::VideoAsset> sidebarClips() {
  return {clip({.file = "/f/a.mov", .catalogPath = "Trip/Day 1/Morning", .summary = "described"}),
          clip({.file = "/f/b.mov", .catalogPath = "Trip/Day 2"}),
          clip({.file = "/f/c.mov", .catalogPath = "Studio", .category = catalogkit::VideoAsset::Category::interview}),
          clip({.file = "/f/d.mov", .catalogPath = "Trip"})};
}

// sidebar_ is built on state_ and viewModel_, so it is declared after them and destroyed before
// them.
class SidebarTest : public ::testing::Test {
 protected:
  SidebarTest() : sidebar_(state_, viewModel_) {
    state_.setAssets(sidebarClips());
    viewModel_.rebuildFolderTree(state_.assets(), "/previews");
  }

  std::vector<std::pair<std::string, int>> visible() const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& row : sidebar_.rows()) out.emplace_back(row.id, row.depth);
    return out;
  }

  AppState state_;
  LibraryViewModel viewModel_;
  SidebarModel sidebar_;
};

using Rows = std::vector<std::pair<std::string, int>>;

TEST_F(SidebarTest, VisibleRowsFollowTheExpandedFoldersDepthFirst) {
  struct Step {
    const char* toggle;  // nullptr: no change
    Rows rows;
  };
  const std::vector<Step> steps = {
      {nullptr, {{"Trip", 0}, {"Studio", 0}}},
      {"Trip", {{"Trip", 0}, {"Trip/Day 1", 1}, {"Trip/Day 1/Morning", 2}, {"Trip/Day 2", 1}, {"Studio", 0}}},
      {"Trip", {{"Trip", 0}, {"Studio", 0}}},  // collapsing keeps the descendants' flags
      {"Trip", {{"Trip", 0}, {"Trip/Day 1", 1}, {"Trip/Day 1/Morning", 2}, {"Trip/Day 2", 1}, {"Studio", 0}}},
      {"Trip/Day 1", {{"Trip", 0}, {"Trip/Day 1", 1}, {"Trip/Day 2", 1}, {"Studio", 0}}},
  };
  // Trip is still closed, so nothing changes on screen, but the flag is kept: the first opening of
  // Trip already lists Morning at depth 2.
  sidebar_.toggleFolderExpansion("Trip/Day 1");  // expanded while hidden
  // The steps share one model, and each starts from the rows the step before left, so their order
  // matters.
  for (const Step& step : steps) {
    if (step.toggle) sidebar_.toggleFolderExpansion(step.toggle);
    EXPECT_EQ(visible(), step.rows) << (step.toggle ? step.toggle : "start");
  }
}

TEST_F(SidebarTest, SelectingAFolderWithSubFoldersExpandsItDeselectingKeepsIt) {
  sidebar_.toggleFolderSelection("Studio");
  ASSERT_TRUE(viewModel_.selectedFolderNode());
  EXPECT_EQ(viewModel_.selectedFolderNode()->id, "Studio");
  EXPECT_FALSE(sidebar_.expandedIDs().contains("Studio")) << "clips only: nothing to list";
  // Trip is closed at this point, which puts Studio at row 1.
  EXPECT_FALSE(sidebar_.data(sidebar_.index(1), SidebarModel::HasChildrenRole).toBool());

  sidebar_.toggleFolderSelection("Trip");
  EXPECT_EQ(viewModel_.selectedFolderNode()->id, "Trip");
  EXPECT_TRUE(sidebar_.expandedIDs().contains("Trip"));
  EXPECT_TRUE(sidebar_.data(sidebar_.index(0), SidebarModel::IsSelectedRole).toBool());
  // The same call on the selected folder clears the selection.
  sidebar_.toggleFolderSelection("Trip");
  EXPECT_FALSE(viewModel_.selectedFolderNode());
  EXPECT_TRUE(sidebar_.expandedIDs().contains("Trip"));
  // The chevron never touches the selection.
  sidebar_.toggleFolderSelection("Trip");
  // Trip was open, so this closes it, and the selection must survive even so.
  sidebar_.toggleFolderExpansion("Trip");
  EXPECT_EQ(viewModel_.selectedFolderNode()->id, "Trip");
}

TEST_F(SidebarTest, PageEntriesAndTheLibraryEntryOnTheLibraryPage) {
  state_.setCurrentView(ViewType::tree);
  sidebar_.toggleFolderSelection("Studio");
  sidebar_.selectPage("descriptions");
  EXPECT_EQ(state_.currentView(), ViewType::descriptions);
  EXPECT_TRUE(viewModel_.selectedFolderNode()) << "from another page only the page changes";
  EXPECT_TRUE(sidebar_.showFolders());
  // Already on the library page, the same entry now clears the folder, which shows the whole
  // library again.
  sidebar_.selectPage("descriptions");
  EXPECT_EQ(state_.currentView(), ViewType::descriptions);
  EXPECT_FALSE(viewModel_.selectedFolderNode());

  // The page is already Settings and the menu is switched off, so openSettings must turn the menu
  // on without relying on a change of page.
  state_.setShowSettingsSectionMenu(false);
  state_.setCurrentView(ViewType::settings);
  sidebar_.openSettings();
  EXPECT_TRUE(state_.showSettingsSectionMenu());

  // No clips: Library and Director do nothing; Scanner, Shared and Settings work.
  state_.setAssets({});
  EXPECT_FALSE(sidebar_.isScanned());
  for (const char* page : {"descriptions", "search"}) {
    EXPECT_TRUE(sidebar_.isPageDisabled(page));
    // Going back to the scanner each time makes a refused entry visible as an unchanged page.
    state_.setCurrentView(ViewType::scanner);
    sidebar_.selectPage(page);
    EXPECT_EQ(state_.currentView(), ViewType::scanner) << page;
  }
  for (const char* page : {"scanner", "shared", "settings"}) EXPECT_FALSE(sidebar_.isPageDisabled(page));
  sidebar_.selectPage("shared");
  EXPECT_EQ(state_.currentView(), ViewType::shared);
}

TEST_F(SidebarTest, StatsSharingMarksAndTheShareRequest) {
  EXPECT_EQ(sidebar_.videos(), 4);
  EXPECT_EQ(sidebar_.descriptions(), 1);
  // One clip is given the interview category, and the other three share the fixture's default,
  // which makes two.
  EXPECT_EQ(sidebar_.categories(), 2);

  sidebar_.setSharedFolderIDs({"Studio"});
  EXPECT_FALSE(sidebar_.data(sidebar_.index(0), SidebarModel::IsSharedRole).toBool());
  EXPECT_TRUE(sidebar_.data(sidebar_.index(1), SidebarModel::IsSharedRole).toBool());
  sidebar_.setWholeLibraryShared(true);
  // Trip is not among the shared folders; the mark comes from the whole library being shared.
  EXPECT_TRUE(sidebar_.data(sidebar_.index(0), SidebarModel::IsSharedRole).toBool());

  QSignalSpy requests(&sidebar_, &SidebarModel::shareFolderRequested);
  sidebar_.shareFolder("Trip");
  EXPECT_EQ(requests.count(), 0) << "not offered without sign-in and sync key";
  sidebar_.setCanShare(true);
  sidebar_.shareFolder("Trip");
  ASSERT_EQ(requests.count(), 1);
  EXPECT_EQ(requests[0][0].toString(), QString("Trip"));
  // a.mov, b.mov and d.mov lie in Trip or below it, and c.mov is in Studio.
  EXPECT_EQ(requests[0][2].toStringList().size(), 3) << "the folder and below, not \"Trips\"";
}

}  // namespace
}  // namespace vantorel::app
