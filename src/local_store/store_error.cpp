/*
 * Engine result codes are sorted into the few codes of a StoreError, with the message carried
 * along unchanged, while refusals without a result code become `invalid` directly.
 */
#include "local_store/store_error.hpp"

#include <sqlite3.h>

namespace local_store {
namespace {

StoreErrorCode code_for(int result_code, std::string_view message) {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, masks to 5,
  // SQLITE_BUSY.
  switch (result_code & 0xFF) {
    case SQLITE_CONSTRAINT:
      // The unmasked code is compared here, since masking turns SQLITE_CONSTRAINT_CHECK (275) into
      // 19. A failed CHECK whose message lacks "_guard" stays a plain constraint.
      return result_code == SQLITE_CONSTRAINT_CHECK && message.find("_guard") != std::string_view::npos
                 ? StoreErrorCode::guard_failed
                 : StoreErrorCode::constraint;
    case SQLITE_FULL:
      return StoreErrorCode::disk_full;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreErrorCode::busy;
    case SQLITE_PERM:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
      return StoreErrorCode::io;
    default:
      return StoreErrorCode::invalid;
  }
}

}  // namespace

std::string_view store_error_code_text(StoreErrorCode code) noexcept {
  switch (code) {
    case StoreErrorCode::guard_failed: return "guard_failed";
    case StoreErrorCode::constraint: return "constraint";
    case StoreErrorCode::disk_full: return "disk_full";
    case StoreErrorCode::busy: return "busy";
    case StoreErrorCode::io: return "io";
    case StoreErrorCode::invalid: return "invalid";
  }
  // Reached only by a value outside the enumerators.
  return "invalid";
}

StoreError store_error_from_message(std::string message) {
  return StoreError{StoreErrorCode::invalid, std::move(message)};
}

StoreError store_error_from_sqlite(int result_code, std::string message) {
  // The message is searched before the next line moves it away.
  StoreErrorCode code = code_for(result_code, message);
  return StoreError{code, std::move(message)};
}

support::Json error_value(const StoreError& error) {
  return support::Json{{"code", store_error_code_text(error.code)}, {"message", error.message}};
}

}  // namespace local_store
