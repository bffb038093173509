// The Linux desktop's words for every text the page shows that named Windows or one of its
// facilities: the page's own labels and the commands' failure texts as they reach the page. The
// texts the assistant's tools send the model are not shown here and keep their wording.
export const LINUX_WORDS = {
  // Labels of the page.
  'Control Panel': 'System',
  'Windows Settings': 'Settings',
  Windows: 'System backgrounds',
  'Lock this PC now': 'Lock the screen now',
  'Off · Windows only allows switching it from apps on PCs with a battery': 'Off · it can be switched only on a computer with a battery',
  'Sound control panel': 'Sound settings',
  // Energy saver is the Power saver profile here, and it stays on when the computer is plugged in.
  'On while on battery': 'On',
  'Power saver lowers processor speed and screen timeouts to use less energy.':
    'Energy saver turns on the Power saver profile: the processor runs slower to use less energy, on battery and plugged in alike.',
  // Failure texts of the commands and notices.
  'Windows denied radio access': 'the system did not allow switching the radio',
  'Windows denied Wi-Fi access. Allow location access for desktop apps in Windows privacy settings.':
    'the system did not allow that Wi-Fi change',
  'Windows did not accept the power change': 'the system did not accept the power change',
  'Windows did not accept the display mode': 'the display did not accept that mode',
  'Windows screen capture is unavailable': 'Screen capture is unavailable',
  'Windows blocked typing into that window. It may be running as administrator.': 'Typing into that window was blocked.',
} as const;

export type WindowsText = keyof typeof LINUX_WORDS;

/** A page label in the Linux desktop's words. */
export function linuxLabel(text: WindowsText): string {
  return LINUX_WORDS[text];
}

/** A text from the program (a failure, a notice) as the page shows it: in the Linux desktop's words where it named Windows. */
export function pageText(text: string): string {
  return Object.hasOwn(LINUX_WORDS, text) ? LINUX_WORDS[text as WindowsText] : text;
}
