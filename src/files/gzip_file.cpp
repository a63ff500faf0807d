/*
 * Replaces a file by its gzip form. One open descriptor of the source supplies first its mode and
 * owner, then its data. The helpers close what they opened and report failures as a Status;
 * gzipFile closes the source and removes it only once the compressed file is closed without error.
 */
#include "files/gzip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "files/files.h"

namespace tandrel {

namespace {

// Copies the open file `in` into `gz`; closes `gz` (and with it its file).
Status compressInto(int in, gzFile gz, const std::string& src, const std::string& dst) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The Status is built before gzclose, which may overwrite errno.
      Status err = pathError("read", src, errno);
      gzclose(gz);
      return err;
    }
    if (n == 0) break;
    if (gzwrite(gz, buf, static_cast<unsigned>(n)) != n) {
      gzclose(gz);
      return Status::Error("write " + dst + ": gzip write failed");
    }
  }
  // gzclose writes the compressed data still buffered and the trailer, so a full disk may show
  // only here.
  if (gzclose(gz) != Z_OK) return Status::Error("close " + dst + ": gzip close failed");
  return Status();
}

Status compressFile(int in, const struct stat& st, const std::string& src, const std::string& dst) {
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return pathError("open", dst, errno);
  (void)fchmod(out, st.st_mode & 07777);
  (void)fchown(out, st.st_uid, st.st_gid);
  gzFile gz = gzdopen(out, "wb");
  if (!gz) {
    // A failed gzdopen has not taken over the descriptor.
    close(out);
    return Status::Error("open " + dst + ": gzip open failed");
  }
  return compressInto(in, gz, src, dst);
}

}  // namespace

Status gzipFile(const std::string& src, const std::string& dst) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return pathError("open", src, errno);
  struct stat st;
  Status result =
      fstat(in, &st) == 0 ? compressFile(in, st, src, dst) : pathError("stat", src, errno);
  close(in);
  if (!result.ok()) {
    unlink(dst.c_str());
    return result;
  }
  return removePath(src);
}

}  // namespace tandrel
