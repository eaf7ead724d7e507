// HXJobNotifier: desktop notifications of finished jobs, through the
// notification service on the session bus (org.freedesktop.Notifications):
// always for a job that failed, for a completed one when the settings ask
// for it.  The call is sent without waiting for its answer; a desktop
// without the service (or without a session bus) gets no notification and
// one line in the log, once.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "app/job-history.h"

struct HXJobNotice {
  QString summary;
  QString body;  // plain text; the call escapes what markup would take
};

class HXJobNotifier : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kService = "org.freedesktop.Notifications";
  // The program's icon, as its desktop entry names it.
  static constexpr const char* kIcon = "halcyra";

  // What a job's notification says: the document, the printer and, for a
  // failed job, the reason and where the document was kept.  None for a
  // completed job unless `completedToo`.
  static std::optional<HXJobNotice> noticeFor(const JobRecord& record, bool completedToo);

  // Posts the notice of a recorded job, if it has one (GUI thread).
  void jobFinished(const JobRecord& record, bool completedToo);

 private:
  void post(const HXJobNotice& notice);
  void unavailable(const QString& why);

  bool toldUnavailable_ = false;
};
