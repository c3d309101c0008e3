#pragma once
// The sign-on address carries the account's tokens, and a program's arguments are readable by
// every local user: the browser therefore never gets the address itself but a page of ours
// that forwards to it, "sign-on.html" in a private folder (0700) of the user's runtime folder
// (a tmpfs), readable by the user alone (0600). One page at a time: the next sign-on replaces
// it, removeForwardingPage() takes it away (logout, exit).
//
// Main thread or any thread; no logging (the page holds the tokens).
#include <QString>

namespace lumora::client {

// The page: a meta refresh and a script that replace it with `address`, and a link for a
// browser that runs neither; the address is escaped for each place, and the page sends no
// referrer.
QByteArray forwardingPageHtml(const QString& address);

// Writes the page into `folder` (created 0700 when missing), replacing an earlier one
// atomically. The page's path, or an empty text when it could not be written.
QString writeForwardingPage(const QString& folder, const QString& address);

// Removes the page from `folder` when it is there.
void removeForwardingPage(const QString& folder);

}  // namespace lumora::client
