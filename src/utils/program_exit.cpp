/*
 * Turns a caught exception of unknown type into one line of text by throwing it again and letting
 * a chain of handlers pick the prefix; an engine error takes its prefix from its kind.
 */
#include "utils/program_exit.h"

#include <new>
#include <system_error>
#include <utility>

#include "utils/document_processor.h"

namespace quernly {

namespace {

const char* engine_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound:
      return "NotFoundError";
    case ErrorKind::Value:
      return "ValueError";
    case ErrorKind::Permission:
      return "PermissionError";
    case ErrorKind::General:
      break;
  }
  return "EngineError";
}

}  // namespace

// Handlers are tried top to bottom, so the two standard types derived from std::exception stand
// before it; placed after it they would come out as plain "Error". `error` must hold an exception,
// since rethrowing a null pointer is undefined.
std::string describe_unhandled_error(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const EngineError& e) {
    return std::string(engine_kind_name(e.kind())) + ": " + e.what();
  } catch (const std::system_error& e) {
    return std::string("SystemError: ") + e.what();
  } catch (const std::bad_alloc&) {
    return "MemoryError: 内存不足";
  } catch (const std::exception& e) {
    return std::string("Error: ") + e.what();
  } catch (const ExitRequest& e) {
    // Not an error; the entry handles exit requests before it gets here.
    return "ExitRequest: " + std::to_string(e.status);
  } catch (...) {
    return "UnknownError: 未知错误";
  }
}

}  // namespace quernly
