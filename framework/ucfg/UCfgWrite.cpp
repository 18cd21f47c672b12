#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "gen/GenFileMode.h"
#include "ucfg/UCfg.h"
#include "ucfg/UCfgBackup.h"
#include "ucfg/UCfgScan.h"
#include "ulog/ULog.h"

namespace {

struct CfgEdit {
  const char* path;
  const char* section;
  const char* field;
  const char* value;
  const char* delims;
};

void cfgCopyLine(FILE* out, const UCfgReader& reader, const char* line) {
  fwrite(line, 1, reader.mLen(), out);
  fputs(reader.mEnd(), out);
}

// Whether the line (examined on a copy) is the key line to replace; a header
// of another section after the named one ends the search with -1.
int cfgExamine(const CfgEdit& edit, const char* line, size_t len, bool* inSection,
               std::string* comment) {
  std::string work(line, len);
  UCfgLineKind kind = uCfgKindOf(work.c_str());
  if (kind == UCFG_EMPTY || kind == UCFG_COMMENT) return 0;
  if (kind == UCFG_HEADER) {
    if (edit.section == nullptr) return 0;
    const char* name = uCfgHeaderName(&work[0]);
    if (name != nullptr && strcasecmp(name, edit.section) == 0) {
      *inSection = true;
    } else if (*inSection) {
      ULOG(ULOG_MIN, ULOG_CAT_CFG, "field find fail: file(%s) field(%s)", edit.path, edit.field);
      return -1;
    }
    return 0;
  }
  if (edit.section != nullptr && !*inSection) return 0;
  UCfgTokens tokens(&work[0]);
  const char* key = tokens.mNext(edit.delims);
  if (key == nullptr || strcasecmp(key, edit.field) != 0) return 0;
  const char* hash = strchr(tokens.mRest(), '#');
  comment->assign(hash != nullptr ? hash : "");
  return 1;
}

// Copies the file into `out` with the key line replaced; 1 when replaced.
int cfgCopyReplacing(const CfgEdit& edit, UCfgReader* reader, FILE* out) {
  bool inSection = false;
  bool replaced = false;
  std::string comment;
  while (const char* line = reader->mNext()) {
    int hit = replaced ? 0 : cfgExamine(edit, line, reader->mLen(), &inSection, &comment);
    if (hit < 0) return 0;
    if (hit == 0) {
      cfgCopyLine(out, *reader, line);
      continue;
    }
    if (comment.empty())
      fprintf(out, "%s \t%s\n", edit.field, edit.value);
    else
      fprintf(out, "%s \t%s \t%s\n", edit.field, edit.value, comment.c_str());
    replaced = true;
  }
  if (reader->mFailed()) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file read error: name(%s) e(%s)", edit.path, strerror(errno));
    return 0;
  }
  if (replaced) return 1;
  if (edit.section != nullptr)
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "section find fail: file(%s) section(%s)", edit.path, edit.section);
  else
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "field find fail: file(%s) field(%s)", edit.path, edit.field);
  return 0;
}

// Writes the new contents into a fresh temporary file beside the original,
// with the original's permissions; 1 and its name when complete.
int cfgWriteTemp(const CfgEdit& edit, UCfgReader* reader, mode_t mode, std::string* tmpName) {
  *tmpName = std::string(edit.path) + ".XXXXXX";
  int fd = mkstemp(&(*tmpName)[0]);
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file open error: name(%s) e(%s)", tmpName->c_str(), strerror(errno));
    return 0;
  }
  FILE* out = fdopen(fd, "w");
  if (out == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file open error: name(%s) e(%s)", tmpName->c_str(), strerror(errno));
    close(fd);
    unlink(tmpName->c_str());
    return 0;
  }
  int ok = 1;
  if (fchmod(fd, mode) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file write error: name(%s) e(%s)", tmpName->c_str(), strerror(errno));
    ok = 0;
  }
  ok = ok && cfgCopyReplacing(edit, reader, out);
  if (ok && (fflush(out) != 0 || ferror(out) != 0 || fsync(fd) != 0)) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file write error: name(%s) e(%s)", tmpName->c_str(), strerror(errno));
    ok = 0;
  }
  if (fclose(out) != 0 && ok) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file write error: name(%s) e(%s)", tmpName->c_str(), strerror(errno));
    ok = 0;
  }
  if (!ok) unlink(tmpName->c_str());
  return ok;
}

// The new file takes the path and the previous contents become
// "<path>.bak".  The backup is made under a name of its own first and takes
// the name ".bak" only once the new file is in place; a failure at any step
// leaves the file, an older backup and the directory as they were.
int cfgReplace(const char* path, const std::string& tmpName) {
  std::string bakTmp;
  if (!uCfgBackupMake(path, &bakTmp)) {
    unlink(tmpName.c_str());
    return 0;
  }
  if (rename(tmpName.c_str(), path) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "rename() error: fname(%s->%s) e(%s)", tmpName.c_str(), path, strerror(errno));
    unlink(tmpName.c_str());
    unlink(bakTmp.c_str());
    return 0;
  }
  std::string bakName = std::string(path) + ".bak";
  if (rename(bakTmp.c_str(), bakName.c_str()) == 0) return 1;
  ULOG(ULOG_MIN, ULOG_CAT_CFG, "rename() error: fname(%s->%s) e(%s)", path, bakName.c_str(), strerror(errno));
  // The previous contents go back under the path; should even that fail,
  // they stay under the backup's own name rather than being lost.
  if (rename(bakTmp.c_str(), path) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "rename() error: fname(%s->%s) e(%s)", bakTmp.c_str(), path, strerror(errno));
  return 0;
}

}  // namespace

int uCfgSetStr(const char* path, const char* section, const char* field, const char* value,
               const char* delims) {
  if (path == nullptr || field == nullptr || value == nullptr || delims == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "Invalid NULL Input for uCfgSetStr()");
    return 0;
  }
  // A line end in the value would add lines of its own to the file.
  if (strpbrk(value, "\r\n") != nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "invalid value: file(%s) field(%s) value holds a line end", path, field);
    return 0;
  }
  UCfgReader reader;
  struct stat st;
  if (!reader.mOpen(path) || stat(path, &st) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file open error: name(%s) e(%s)", path, strerror(errno));
    return 0;
  }
  CfgEdit edit{path, section, field, value, delims};
  std::string tmpName;
  if (!cfgWriteTemp(edit, &reader, genKeptMode(st.st_mode), &tmpName)) return 0;
  return cfgReplace(path, tmpName);
}

int uCfgSetInt(const char* path, const char* section, const char* field, int32_t value,
               const char* delims) {
  char text[1024];
  snprintf(text, sizeof text, "%d", value);
  return uCfgSetStr(path, section, field, text, delims);
}
