#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <string>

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

// What a task wrote while it ran as another account, and its exit status (2: it could not become the
// account).
struct AccountRun {
    std::string output;
    int status = -1;
};

// Runs task in a child of this process that first becomes the account (no other group, then the group,
// then the user) and gives it a pipe to write to. This process has threads, so the task may only make
// async-signal-safe calls: whatever it needs is prepared before. Needs root.
AccountRun runAsAccount(uid_t uid, gid_t gid, const std::function<void(int output)>& task);
