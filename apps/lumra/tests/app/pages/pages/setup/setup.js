// A stand-in setup page: marks itself started, asks the program one of its questions
// and shows the answer in the window's title, where the test reads it.
document.documentElement.dataset.booted = '1';
let evaluated = 'eval blocked';
try {
  // eslint-disable-next-line no-eval
  eval('1');
  evaluated = 'eval ran';
} catch (e) {}
// The load is reported through the bridge first (the benchmark times it).
const loaded = () =>
  invoke('theme_shown', {theme: 'dark'}).then(() => invoke('setup_first_language')).then(
      (first) => invoke('plugin:window|set_title',
                        {title: `answered ${first}; ${evaluated}; inline ` +
                                `${document.documentElement.dataset.inline || 'blocked'}; ` +
                                `${location.protocol} ${window.LUMRA_NAME}`}),
      (e) => invoke('plugin:window|set_title', {title: `failed ${e}`}));
if (document.readyState === 'complete') {
  loaded();
} else {
  window.addEventListener('load', loaded);
}
