// Launches Debian's Chromium for the print page test, driven by puppeteer-core over the
// DevTools protocol.
'use strict';

const puppeteer = require('puppeteer-core');

const executable = '/usr/bin/chromium';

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

function launch({ profileDir, viewport }) {
    return puppeteer.launch({
        browser: 'chrome',
        executablePath: executable,
        headless: true,
        userDataDir: profileDir,
        args,
        defaultViewport: viewport,
    });
}

module.exports = { name: 'chromium', executable, launch };
