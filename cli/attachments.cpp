/*
 * Prints a table of a source's attachments and, when a directory is given, writes each one there
 * as a file. The directory is checked or made before the source is opened, so an unusable one ends
 * the command early. The listing is complete before the first file is written. Extraction goes
 * through the attachments by index, reduces each stored name to a bare file name and carries on
 * after a failure, which shows in the exit status at the end.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "commands.h"

namespace cli {
namespace {

// The file name an attachment is extracted under: the last path component of
// its "filename" tag ('/' and '\\' both separate), so that no tag can name a
// place outside the target directory. Empty when no usable name remains.
std::string extract_name(const std::string &tag) {
  // Both separators count on every platform: "a/b\c.ttf" gives "c.ttf", and "fonts/" gives an
  // empty name, which the caller skips.
  const size_t cut = tag.find_last_of("/\\");
  std::string name = cut == std::string::npos ? tag : tag.substr(cut + 1);
  if (name == "." || name == "..") name.clear();
  return name;
}

// Makes dir when missing (one level); false after printing why it cannot be used.
bool ensure_dir(const std::string &dir) {
  struct stat sb {};
  // stat follows symbolic links, so a link to a directory is accepted.
  if (stat(dir.c_str(), &sb) == 0) {
    if (S_ISDIR(sb.st_mode)) return true;
    std::fprintf(stderr, "orvi attachments: %s is not a directory\n", dir.c_str());
    return false;
  }
  // The process umask narrows 0777. A missing parent makes mkdir fail, and errno then supplies the
  // reason printed below.
  if (mkdir(dir.c_str(), 0777) == 0) return true;
  std::fprintf(stderr, "orvi attachments: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
  return false;
}

// Writes attachment n into dir; false after printing why not.
bool extract_one(orvi_player *p, int n, const std::string &dir) {
  const std::string tag = orvi_attachment_field(p, n, "filename");
  const std::string name = extract_name(tag);
  if (name.empty()) {
    std::fprintf(stderr, "orvi attachments: attachment %d: no usable file name in '%s'; skipped\n", n,
                 tag.c_str());
    return false;
  }
  // The call without a buffer asks for the size, a negative reply being an error code; the second
  // call must deliver exactly that many bytes. An attachment of size 0 skips the second call and
  // becomes an empty file.
  const int size = orvi_attachment_data(p, n, nullptr, 0);
  if (size < 0) {
    std::fprintf(stderr, "orvi attachments: attachment %d: no data (error %d)\n", n, size);
    return false;
  }
  std::vector<unsigned char> data(static_cast<size_t>(size));
  if (size > 0 && orvi_attachment_data(p, n, data.data(), size) != size) {
    std::fprintf(stderr, "orvi attachments: attachment %d: cannot read its data\n", n);
    return false;
  }
  const std::string path = dir + "/" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "orvi attachments: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // Buffered bytes may reach the disk only in fclose, so a full disk can first show here. The
  // result is taken separately from the write's, so that the file is closed after a short write
  // too.
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) {
    std::fprintf(stderr, "orvi attachments: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("wrote %s (%d bytes)\n", path.c_str(), size);
  return true;
}

int run(const std::vector<std::string> &args) {
  OpenArgs oa;
  if (!parse_open_args("attachments", args, &oa, kOptExtract)) return kExitUsage;
  if (!oa.extract.empty() && !ensure_dir(oa.extract)) return kExitFail;
  orvi_player *p = open_or_report("attachments", oa);
  if (!p) return kExitFail;
  const int n = orvi_attachment_count(p);
  std::printf("attachments: %d\n", n);
  for (int i = 0; i < n; ++i) {
    // Replies are copied into strings before the next request, so a later reply cannot change
    // them. The file name is asked for last and printed straight from its pointer.
    const std::string stream = orvi_attachment_field(p, i, "stream");
    const std::string bytes = orvi_attachment_field(p, i, "bytes");
    const std::string mimetype = orvi_attachment_field(p, i, "mimetype");
    std::printf("%d  stream %s  %s bytes  %s  %s\n", i, stream.c_str(), bytes.c_str(),
                mimetype.empty() ? "-" : mimetype.c_str(), orvi_attachment_field(p, i, "filename"));
  }
  // One failure does not stop the rest: with three attachments and one unusable name, two are
  // written and the exit status is still kExitFail.
  int failed = 0;
  if (!oa.extract.empty())
    for (int i = 0; i < n; ++i)
      if (!extract_one(p, i, oa.extract)) ++failed;
  orvi_close(p);
  return failed ? kExitFail : kExitOk;
}

}  // namespace

const Command kAttachments = {
    "attachments", "list (and extract) the attachments of FILE",
    "usage: orvi attachments FILE [--config JSON] [--extract DIR]\n"
    "\n"
    "Lists the attachments of FILE (fonts and other files): index, stream,\n"
    "size, MIME type and file name.\n"
    "\n"
    "  --extract DIR   also write each attachment into DIR (created when\n"
    "                  missing), named after the last path component of its\n"
    "                  file name; an attachment whose name is empty, \".\" or\n"
    "                  \"..\" is skipped with an error\n"
    "\n"
    "Exit status: 0 listed (and all extracted), 1 the source cannot be opened or\n"
    "an attachment cannot be written, 2 usage error.\n",
    run};

}  // namespace cli
