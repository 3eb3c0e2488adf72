#include "utils/helpers.h"

#include <QDir>
#include <QFileInfo>

#include <system_error>

#include "platform/process.h"

#ifndef QUERNLY_PACKAGED
#define QUERNLY_PACKAGED 0
#endif

namespace quernly {
namespace {

// Joins by the platform's rules; an absolute `rel` replaces `base`.
QString join(const QString& base, const QString& rel) { return QDir(base).filePath(rel); }

}  // namespace

bool is_packaged_build() { return QUERNLY_PACKAGED != 0; }

QString executable_dir() {
  // When the system cannot tell, the working folder stands in.
  try {
    return QString::fromStdString(platform::executable_dir());
  } catch (const std::system_error&) {
    return QDir::currentPath();
  }
}

QString resource_path(const QString& relative_path) {
  // A C++ build never runs from a self-unpacking bundle, so there is no
  // bundle folder to try first.
  if (is_packaged_build()) {
    const QString base = executable_dir();
    const QString first = join(base, relative_path);
    // Packaged layouts drop the "src" level of the source tree, wherever it
    // appears in the path.
    QString stripped = relative_path;
    stripped.remove(QStringLiteral("src/"));
    const QString second = join(base, stripped);
    if (QFileInfo::exists(first)) return first;
    if (QFileInfo::exists(second)) return second;
    return first;
  }
  return join(QDir::currentPath(), relative_path);
}

}  // namespace quernly
