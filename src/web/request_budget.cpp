/*
 * Holds the one budget that all callers share, created on first use.
 */
#include "web/request_budget.hpp"

namespace qrlabel::web {

SharedBudget& requestBudget() noexcept {
    static SharedBudget budget(kRequestBudgetBytes);
    return budget;
}

}  // namespace qrlabel::web
