// Credit figures of annual accounts and business plans, and their cache.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

using CreditProgress = std::function<void(std::int64_t current, std::int64_t total, const std::string& message)>;

void ensure_credit_schema(portal::Connection& con);
// Brings credit_document_metrics up to date for all documents.
void refresh_credit_metrics(portal::Connection& con, const std::string& analyzed_at, bool force,
                            const CreditProgress& progress);

}  // namespace quorvia::analysis
