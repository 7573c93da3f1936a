#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class QSocketNotifier;

namespace kalderis {

// One running copy per key and user, as on macOS, where opening an application or a package that
// is already open brings its window forward. The first copy holds a lock in the user's runtime
// folder and listens on a socket beside it; a later copy finds the lock taken, asks the first to
// come forward and ends.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Whether another copy runs: it has been asked to come forward, and this copy should end.
    bool anotherCopyRuns() const { return anotherCopyRuns_; }

  signals:
    // A later copy asked this one to come forward.
    void broughtForward();

  private:
    void listen();
    void acceptAll();

    int lock_ = -1;
    int listener_ = -1;
    std::string socket_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool anotherCopyRuns_ = false;
};

} // namespace kalderis
