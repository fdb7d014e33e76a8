// Diagnostic switches in tests. The program reads each switch once and keeps
// the copy, so a test that changes one must also have the copies forgotten;
// these do both.
#pragma once

namespace kt_test {

// Sets the switch to value, or removes it when value is null, and forgets
// every kept switch so that the next reader sees the change.
void set_switch(const char* name, const char* value);

// A switch set for one scope and removed at its end.
class scoped_switch {
 public:
  scoped_switch(const char* name, const char* value) : name_(name) { set_switch(name, value); }
  ~scoped_switch() { set_switch(name_, nullptr); }
  scoped_switch(const scoped_switch&) = delete;
  scoped_switch& operator=(const scoped_switch&) = delete;

 private:
  const char* name_;
};

}  // namespace kt_test
