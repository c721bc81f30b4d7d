#pragma once
// A stand-in for the desktop's file manager (org.freedesktop.FileManager1) on a session bus: it
// records the items of each ShowItems call. It answers on a connection and a thread of its own, so a
// caller's blocking call goes through the bus daemon as it does on a desktop. Header only: the test
// programs that use it link Qt's D-Bus module.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QThread>

#include <mutex>
#include <string>
#include <vector>

namespace quillmere::testing {

class FileManagerStandIn {
public:
    explicit FileManagerStandIn(const std::string& busAddress, QString connectionName = "file-manager")
        : name_(std::move(connectionName)),
          connection_(QDBusConnection::connectToBus(QString::fromStdString(busAddress), name_)) {
        thread_.start();
        object_.moveToThread(&thread_);
        registered_ = connection_.isConnected() &&
                      connection_.registerVirtualObject("/org/freedesktop/FileManager1", &object_) &&
                      connection_.registerService("org.freedesktop.FileManager1");
    }
    ~FileManagerStandIn() {
        withdraw();
        thread_.quit();
        thread_.wait();
        QDBusConnection::disconnectFromBus(name_);
    }
    FileManagerStandIn(const FileManagerStandIn&) = delete;
    FileManagerStandIn& operator=(const FileManagerStandIn&) = delete;

    // Whether the connection holds the service and the object.
    bool registered() const { return registered_; }
    // The items of every ShowItems call so far, oldest first.
    std::vector<QStringList> calls() {
        std::lock_guard lock(object_.mutex);
        return object_.calls;
    }
    // Leaves the bus: later calls find no file manager.
    void withdraw() {
        connection_.unregisterService("org.freedesktop.FileManager1");
        connection_.unregisterObject("/org/freedesktop/FileManager1");
    }

private:
    class Object : public QDBusVirtualObject {
    public:
        QString introspect(const QString&) const override { return {}; }
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
            if (message.member() != "ShowItems") return false;
            {
                std::lock_guard lock(mutex);
                calls.push_back(message.arguments().value(0).toStringList());
            }
            connection.send(message.createReply());
            return true;
        }
        std::mutex mutex;
        std::vector<QStringList> calls;
    };

    QString name_;
    QDBusConnection connection_;
    QThread thread_;
    Object object_;
    bool registered_ = false;
};

}  // namespace quillmere::testing
