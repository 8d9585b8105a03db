// How the print page test launches Debian's Chromium: puppeteer-core's launch options beyond
// the ones every browser shares. Puppeteer drives it over the DevTools protocol.
'use strict';

const executable = '/usr/bin/chromium';
const debianPackage = 'chromium';

// Chromium's own sandbox refuses to start as root; the test runs as root inside namespaces
// of its own, which stand in for it.
const args = [
    ...(process.getuid() === 0 ? ['--no-sandbox'] : []),
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps',
    // Some services run even so (the component updater's clock and update checks, the
    // signed-in accounts list): no name resolves, so they end in the browser without a DNS
    // query. The page is addressed by number.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

module.exports = { executable, debianPackage, options: { browser: 'chrome', args } };
