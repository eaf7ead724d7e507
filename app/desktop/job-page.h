// The job page of the main window: the job history shown as list 1008,
// newest first, with its menu (Open, Open the Folder, Delete, Clear All)
// and the double click that opens a received document.  A row's tooltip
// and accessible description tell the job's outcome: a failed job's reason
// in full and where its document was kept.  A job recorded while the
// program runs is notified on the desktop (see HXJobNotifier).
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>
#include <string>

#include "app/job-history.h"

class CSkinMenu;
class HXJobNotifier;
class HXSettingsFile;
class VerticalCSkinListCtrl;

// Menu 161's commands.
enum HXJobCommand {
  kCmdJobOpen = 32793,
  kCmdJobDelete = 32794,
  kCmdJobClearAll = 32795,
  kCmdJobOpenFolder = 32796,
};

class HXJobPage : public QObject {
  Q_OBJECT

 public:
  // The document type icons, by row kind.
  enum Icon { kIconDocx = 0, kIconPdf = 1, kIconRtf = 2, kIconJpg = 3 };
  static Icon iconForNewJob(const std::string& format);
  static Icon iconForLoadedJob(const std::string& format);
  // The four column texts of a record's row.
  static QStringList rowTexts(const JobRecord& record);
  // A failed job's reason ("The job failed." for a record without one);
  // empty for a job carried out.
  static QString failureText(const JobRecord& record);
  // The row's tooltip and accessible description: "Completed.", or
  // "Failed: <reason>" with, on a second line, where the document was kept
  // when it is still there.
  static QString outcomeText(const JobRecord& record);

  // Sets up `list` (columns and rows in design units, which Qt scales;
  // pictures) and takes its events.
  HXJobPage(VerticalCSkinListCtrl* list, HXJobHistory& history, HXSettingsFile& settings);
  ~HXJobPage() override;

  // One row per record of the history as read from its file.
  void fillFromHistory();
  // A job was recorded (GUI thread): its row goes first, and the rows of
  // the `dropped` oldest records go; a failed job (and a completed one,
  // when the settings ask for it) is notified on the desktop.
  void addRecordRow(const JobRecord& record, size_t dropped);

  // Menu 161 for the row `row`; Open and Open the Folder are greyed for a
  // job that left no document (carried out on a computer's printer, or
  // for an unknown one).
  std::unique_ptr<CSkinMenu> buildMenu(int row) const;
  void runCommand(int id);

  void openSelected();
  void openSelectedFolder();
  void deleteSelected();
  void clearAll();

  VerticalCSkinListCtrl* list() const { return list_; }

 private:
  // The record of row `row`, looked up by its key.
  std::optional<JobRecord> recordOfRow(int row) const;
  int selectedRow() const;
  void describeRow(int row, const JobRecord& record);
  void showContextMenu(const QPoint& position);
  void openRow(int row, bool fromDoubleClick);
  void reportMissingDocument();

  VerticalCSkinListCtrl* list_;
  HXJobHistory& history_;
  HXSettingsFile& settings_;
  std::unique_ptr<HXJobNotifier> notifier_;
};
