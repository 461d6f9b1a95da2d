// CCancelExeption: how a cancelled backup leaves the walk. Thrown at a
// cancel checkpoint of the backup engine (a cancel request, a cancelled
// copy, a full destination disk) and caught by the backup run and the
// clean pass; no other failure travels as an exception.
#ifndef KORVEX_BACKUP_SERVICE_CANCEL_EXCEPTION_H_
#define KORVEX_BACKUP_SERVICE_CANCEL_EXCEPTION_H_

#include <cstdint>
#include <exception>

namespace korvex {

class CCancelExeption : public std::exception {
 public:
  // The value of the request that was seen: always 1.
  explicit CCancelExeption(int32_t value = 1) : value_(value) {}

  int32_t value() const { return value_; }
  const char* what() const noexcept override { return "backup canceled"; }

 private:
  int32_t value_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_CANCEL_EXCEPTION_H_
