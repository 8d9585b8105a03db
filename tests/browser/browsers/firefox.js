// How the print page test launches Debian's Firefox ESR: puppeteer-core's launch options
// beyond the ones every browser shares. Puppeteer drives it over WebDriver BiDi.
'use strict';

const executable = '/usr/bin/firefox-esr';
const debianPackage = 'firefox-esr';

// Beyond what puppeteer already turns off: every service that Firefox would reach on its
// own (prefetching, captive portal and connectivity probes, region lookup, DNS over HTTPS,
// add-on and remote-settings updates, telemetry). The namespace would stop them anyway; off,
// they do not even look up a name.
const prefs = {
    // A release build takes another remote-settings server only from a test harness (the
    // environment below), and then skips its fetches for this one.
    'services.settings.server': 'data:,#remote-settings-dummy/v1',
    'network.dns.disablePrefetch': true,
    'network.prefetch-next': false,
    'network.captive-portal-service.enabled': false,
    'network.connectivity-service.enabled': false,
    'network.trr.mode': 5,
    'network.http.http3.enable': false,
    'browser.region.network.url': '',
    'browser.region.update.enabled': false,
    'browser.discovery.enabled': false,
    'browser.safebrowsing.update.enabled': false,
    'extensions.systemAddon.update.enabled': false,
    'app.update.auto': false,
    'app.normandy.enabled': false,
    'toolkit.telemetry.enabled': false,
    'toolkit.telemetry.unified': false,
    'security.OCSP.enabled': 0,
    'security.remote_settings.crlite_filters.enabled': false,
};

module.exports = {
    executable,
    debianPackage,
    options: {
        browser: 'firefox',
        extraPrefsFirefox: prefs,
        // Firefox's own switch for test harnesses: it refuses every connection to an address
        // that is not the machine's own.
        env: { ...process.env, MOZ_DISABLE_NONLOCAL_CONNECTIONS: '1' },
    },
};
