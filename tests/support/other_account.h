#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <string>
#include <vector>

// Why this process cannot make Unix accounts of its own (not root, no useradd or setpriv); empty when
// it can.
std::string whyNoScratchAccounts();

// A Unix account of the test's own, with a group of its own and no home folder, removed again when
// this ends. created() says whether it exists, failure() why not.
class ScratchAccount {
  public:
    // The name gets this process's id appended, so that tests that run at once never share an account.
    explicit ScratchAccount(const std::string& name);
    ~ScratchAccount();
    ScratchAccount(const ScratchAccount&) = delete;
    ScratchAccount& operator=(const ScratchAccount&) = delete;

    bool created() const { return created_; }
    const std::string& failure() const { return failure_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // The command line that runs program with arguments as this account, in no other group.
    QStringList command(const QString& program, const QStringList& arguments = {}) const;
    // Hands path and everything below it to this account; false when chown failed.
    bool take(const QString& path) const;

  private:
    std::string name_;
    bool created_ = false;
    std::string failure_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// One thing another account tries, through the probe program (tests/account_probe) run as it.
struct Probe {
    enum class Kind { read, list, connectLocal, request };
    Kind kind;
    std::string path{};   // read, list, connectLocal
    std::string bytes{};  // what is sent: connectLocal, request
    long port = 0;        // request
};

// What one probe got: the bytes it read, listed or was answered, and the error that stopped it (0: none).
struct Finding {
    int error = 0;
    std::string bytes;
};

// The command line that runs program with arguments as the account, in no other group. Needs root.
QStringList commandAsAccount(uid_t uid, gid_t gid, const QString& program, const QStringList& arguments = {});

// Runs the probes as the account, one after another; a finding for each, or none with failure saying why
// the probe program did not run to its end.
std::vector<Finding> probeAsAccount(uid_t uid, gid_t gid, const std::vector<Probe>& probes,
                                    std::string* failure);
