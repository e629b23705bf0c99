#pragma once
// Scoring and polishing of orders that the application keeps, under the search's own model.
#include <string>
#include <vector>

#include "harmonize-addon/engine/harmonize_settings.h"
#include "harmonize-addon/engine/scoring/order_score.h"
#include "harmonize-addon/engine/track.h"

namespace tso::harmonize {

using IdOrder = std::vector<std::string>;

// One score per order, in input order; orders that do not name every group score all zero.
std::vector<OrderScore> scoreOrders(const HarmonizeSettings& settings, const std::vector<Track>& tracks,
                                    const std::vector<IdOrder>& orders);

// Each order refined for up to budgetMsEach milliseconds; orders that do not name every group come
// back as given.
std::vector<IdOrder> polishOrders(const HarmonizeSettings& settings, const std::vector<Track>& tracks,
                                  const std::vector<IdOrder>& orders, double budgetMsEach);

// Whether the tempo change from `fromBpm` to `toBpm` leaves the jump window of the settings.
bool isTempoJump(const HarmonizeSettings& settings, double fromBpm, double toBpm);

}  // namespace tso::harmonize
