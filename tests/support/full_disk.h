#pragma once

#include <QByteArray>
#include <QString>

// A small file system (64 KiB) mounted over a folder, filled to the last byte at once or when asked;
// taken away with the object. Needs root.
class FullDisk {
  public:
    enum class Filled { atOnce, later };
    explicit FullDisk(const QString& folder, Filled filled = Filled::atOnce);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Writes a file until no byte more fits.
    void fill();
    // Why the file system could not be had; empty when it is there.
    QString problem() const { return problem_; }

  private:
    QString folder_;
    QString problem_;
    bool mounted_ = false;
};
