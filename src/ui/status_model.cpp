/*
 * Builds the presentation from one copy of the failure, so title and message share a record.
 */
#include "ui/status_model.h"

Presentation StatusModel::presentation(CoreOwnership ownership) const {
    const FailureRecord shownFailure = failure_.get();
    return PLPresentation(state_, ownership, credentialAccount_.get(), shownFailure.title,
                          shownFailure.message, notice_.get(), browserFailed_);
}
