/*
 * Combines the separately guarded status fields into one value for display.
 */
#include "host/status_model.h"

Presentation StatusModel::presentation(CoreOwnership ownership) const {
    // Copied once, so title and message belong to the same failure.
    const FailureRecord shownFailure = failure_.get();
    Opening opening = Opening::opened;
    if (browserFailed_) opening = Opening::browserFailed;
    // Checked last to win: browserFailed_ and unopened_ both true give notOpened.
    if (quietStart_ || unopened_) opening = Opening::notOpened;
    Presentation shown = PLPresentation(state_, ownership, credentialAccount_.get(), shownFailure.title,
                                        shownFailure.message, notice_.get(), opening);
    shown.trayNotice = trayNotice_.get();
    return shown;
}
