// Types of the page API of the Wispkins shell: the commands a page may invoke, the events it may listen to
// and the small host facilities next to them. docs/content-api.md describes what each one does.
//
// Plain JavaScript content can use them without a build step: add "// @ts-check" at the top of a script and
// point a jsconfig.json or tsconfig.json ("checkJs": true) at this file, as sdk/tsconfig.json does for the
// sample familiar.

/** A hit rectangle in the window's logical pixels, relative to its top-left corner. */
interface WispkinsRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A hit rectangle as the shell accepts it: an object, or the array [x, y, w, h]. */
type WispkinsRectArg = WispkinsRect | [number, number, number, number];

/** What `get_window_config` says about the calling window. */
interface WispkinsWindowConfig {
  /** "main" for the home window, "overlay-N" for the window on display N of the system's enumeration. */
  label: string;
  isHome: boolean;
  /** Labels of the stage windows on the displays to the left and right, or null. */
  neighbors: { left: string | null; right: string | null };
}

interface WispkinsVersions {
  /** The shell's version, for example "0.2.0". */
  shell: string;
  /** The active content version's number; 0 while none is active (the bootstrap page). */
  content: number;
  /** "macos" on macOS, "linux" on Linux. */
  platform: "macos" | "linux";
}

/** One file of a signed content version. */
interface WispkinsManifestFile {
  path: string;
  sha256: string;
  size?: number;
}

/** A signed content version as the update service hands it out. */
interface WispkinsManifest {
  contentVersion: number;
  minShell?: string;
  channel?: string;
  baseUrl?: string;
  files: WispkinsManifestFile[];
  sig?: string;
}

/** Any JSON value: what a page may pass through the shell unchanged. */
type WispkinsJson = null | boolean | number | string | WispkinsJson[] | { [key: string]: WispkinsJson };

/** Arguments of commands that take none. */
type WispkinsNoArgs = Record<string, never>;

/**
 * Every command: its arguments object and its result. A call is rejected with a text (a string, not an Error)
 * when an argument is missing or has the wrong type, and for the commands whose description says so.
 */
interface WispkinsCommands {
  recall: { args: WispkinsNoArgs; result: null };
  send_home: { args: { payload: WispkinsJson }; result: null };
  cross_drag: { args: { dir: "left" | "right"; payload: WispkinsJson; entryFracY: number }; result: boolean };
  /** Ends the drag; the adopting window hears "drag-end". Call it on the release of the pointer that made it. */
  end_cross_drag: { args: WispkinsNoArgs; result: null };
  /**
   * From the window that holds the dragging pointer: where the pointer is, in this window's logical pixels
   * (clientX, clientY). true when the adopting window was sent it as "drag-move".
   */
  drag_move: { args: { x: number; y: number }; result: boolean };
  content_ok: { args: WispkinsNoArgs; result: null };
  get_versions: { args: WispkinsNoArgs; result: WispkinsVersions };
  apply_content: { args: WispkinsNoArgs; result: boolean };
  download_content: { args: { manifest: WispkinsManifest }; result: { ok: boolean; contentVersion: number } };
  open_external: { args: { url: string }; result: null };
  set_overlay_top: { args: { on: boolean }; result: null };
  update_hit_region: { args: WispkinsRect; result: null };
  update_hit_regions: { args: { regions: WispkinsRectArg[] }; result: null };
  set_hide_shortcut: { args: { accelerator: string }; result: boolean };
  get_window_config: { args: WispkinsNoArgs; result: WispkinsWindowConfig };
  start_auth_server: { args: WispkinsNoArgs; result: number };
}

/**
 * Every event the shell sends, with its payload. Events of your own (sent with emit or emitTo) are declared by
 * adding to this interface in a declaration file of yours: interface WispkinsEvents { "my-event": { n: number } }
 */
interface WispkinsEvents {
  /**
   * Every 30 ms, to a page that listens: the pointer in this window's logical pixels (relative to its top-left
   * corner), or -100000 twice when it is on another display. A coordinate is null when the platform reports a
   * position that is not a finite number; check before doing arithmetic with it.
   */
  cursor: [number | null, number | null, string];
  reconfigure: null;
  recall: null;
  /** state: the payload a page gave send_home, unchanged. */
  "incoming-home": { state: any };
  depart: { id: string };
  /** state: the payload the source page gave cross_drag, unchanged. */
  adopt: { state: any; edge: "left" | "right"; target: string; entryFracY: number | null };
  /** The dragging pointer, in the adopting window's logical pixels (it may be outside the window). */
  "drag-move": { x: number; y: number; target: string };
  /** The drag is over: the pointer was released. The adopting window now owns the character. */
  "drag-end": { target: string };
  "content-progress": { received: number; total: number; file: string };
  "ui-toggle-avatar": null;
  "ui-open-menu": null;
  "ui-settings": null;
  "ui-deploy": null;
  "app-quitting": null;
  "toggle-peek": null;
  /** The URL of a sign-in callback or of a wispkins: deep link. */
  "auth-callback": string;
}

type WispkinsCommandName = keyof WispkinsCommands;
type WispkinsEventName = keyof WispkinsEvents;

/** Commands without arguments may be called with none. */
type WispkinsInvokeArgs<K extends WispkinsCommandName> = WispkinsCommands[K]["args"] extends WispkinsNoArgs
  ? [args?: WispkinsNoArgs]
  : [args: WispkinsCommands[K]["args"]];

interface WispkinsApi {
  /** Runs a shell command. Fulfilled with its result; rejected with the shell's error text (a string). */
  invoke<K extends WispkinsCommandName>(command: K, ...args: WispkinsInvokeArgs<K>): Promise<WispkinsCommands[K]["result"]>;
  /**
   * Calls handler with the payload of every such event this window receives; returns a function to stop. What is
   * sent while the page loads waits until its document has been parsed (DOMContentLoaded).
   */
  listen<E extends WispkinsEventName>(event: E, handler: (payload: WispkinsEvents[E]) => void): () => void;
  /** Sends an event of the page's own to every window (pages of the shell listen with listen()). */
  emit(event: string, payload?: WispkinsJson): Promise<null>;
  /** Sends an event of the page's own to the windows with this label. */
  emitTo(label: string, event: string, payload?: WispkinsJson): Promise<null>;
  /** The calling window. */
  window: {
    readonly label: string;
    setIgnoreCursorEvents(on: boolean): Promise<null>;
    setAlwaysOnTop(on: boolean): Promise<null>;
    setVisibleOnAllWorkspaces(on: boolean): Promise<null>;
    startDragging(): Promise<null>;
    close(): Promise<null>;
    scaleFactor(): Promise<number>;
    outerPosition(): Promise<{ x: number; y: number }>;
    innerSize(): Promise<{ width: number; height: number }>;
    outerSize(): Promise<{ width: number; height: number }>;
    /**
     * The pointer in physical pixels of the whole desktop (origin at the primary display's top-left corner), not
     * in this window's logical pixels as the "cursor" event gives it.
     */
    cursorPosition(): Promise<{ x: number; y: number }>;
    currentMonitor(): Promise<WispkinsMonitor | null>;
    primaryMonitor(): Promise<WispkinsMonitor | null>;
    availableMonitors(): Promise<WispkinsMonitor[]>;
  };
  app: {
    getName(): Promise<string>;
    getVersion(): Promise<string>;
    getIdentifier(): Promise<string>;
    /** Whether the shell starts with the user's session (off until the user turns it on). */
    startAtLogin(): Promise<boolean>;
    /** Turns starting with the user's session on or off; rejected with the system's reason when it cannot. */
    setStartAtLogin(on: boolean): Promise<null>;
    /** Stepping aside for full-screen applications, as seen from the calling window. */
    stepAside(): Promise<WispkinsStepAside>;
    /** Turns stepping aside on or off for every stage window until the shell ends (on when it starts). */
    setStepAside(on: boolean): Promise<null>;
    /**
     * Shows the calling window although it stepped aside, until the full-screen window it stepped aside for
     * leaves full screen, stops being active, moves to another display or closes. `false` when it had not
     * stepped aside.
     */
    showAnyway(): Promise<boolean>;
  };
  opener: {
    /** Opens an http, https, mailto or tel URL with the system's default handler. */
    open(url: string): Promise<null>;
  };
  webview: {
    /**
     * Shows or hides the web inspector of this window. In development mode (WISPKINS_DEV=1, as run-dev starts
     * the shell) it opens in an ordinary window of its own; otherwise inside the stage window. Rejected where
     * the platform cannot open it (macOS: use Safari's Develop menu).
     */
    toggleDevtools(): Promise<null>;
  };
}

/** Stepping aside for full-screen applications, for one stage window. */
interface WispkinsStepAside {
  /** The page's switch (`setStepAside`); on when the shell starts. */
  enabled: boolean;
  /** Whether a full-screen application is active on this window's display; "unknown" where the platform cannot tell. */
  display: "none" | "fullscreen" | "unknown";
  /** The window is hidden because it stepped aside. */
  away: boolean;
  /** The user asked to see it anyway over the current full-screen window. */
  shownAnyway: boolean;
}

/** A display, in physical pixels. */
interface WispkinsMonitor {
  name: string;
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

interface Window {
  /** The shell's page API; present in every page the shell shows. */
  readonly wispkins: WispkinsApi;
}
declare var wispkins: WispkinsApi;
