/*
 * Names and describes resume outcomes, and carries one inside an IoError payload so that it can be
 * read back from the error later.
 */
#include <any>
#include <string>

#include "orvane/engine/source.hpp"

namespace orvane {

std::string_view resume_outcome_debug_name(ResumeOutcome outcome) {
  switch (outcome) {
    case ResumeOutcome::RestartFromZero: return "RestartFromZero";
    case ResumeOutcome::AlreadyComplete: return "AlreadyComplete";
  }
  // An enum value outside the cases falls out of the switch and is treated as RestartFromZero.
  return "RestartFromZero";
}

std::string_view resume_outcome_text(ResumeOutcome outcome) {
  switch (outcome) {
    case ResumeOutcome::RestartFromZero: return "range ignored (HTTP 200); restart from 0";
    case ResumeOutcome::AlreadyComplete: return "range not satisfiable (HTTP 416); complete";
  }
  return "range ignored (HTTP 200); restart from 0";
}

IoError resume_error(IoKind kind, ResumeOutcome outcome) {
  return IoError::with_payload(kind, std::any(outcome), std::string(resume_outcome_text(outcome)));
}

std::optional<ResumeOutcome> resume_outcome_of(const IoError& error) {
  // An error made any other way, or holding another payload type, gives nullopt.
  if (const auto* outcome = error.payload_as<ResumeOutcome>()) return *outcome;
  return std::nullopt;
}

}  // namespace orvane
