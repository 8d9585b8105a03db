/*
 * Creates the one process-wide budget on first use; all callers share it.
 */
#include "server/request_budget.hpp"

namespace qrlabel::server {

SharedBudget& requestBudget() noexcept {
    static SharedBudget budget(kRequestBudgetBytes);
    return budget;
}

}  // namespace qrlabel::server
