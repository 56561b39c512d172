// A route table of (method, pattern) pairs tried in order; ":name" segments capture one path
// segment (percent-decoded). Literal paths are listed before the patterns that would also match them.

export class Router {
  #routes = [];

  /** auth: "bearer" (Authorization header), "media" (access_token query or header) or "none". */
  add(method, pattern, handler, auth = 'bearer') {
    const segments = pattern.split('/').filter(Boolean);
    this.#routes.push({ method, segments, handler, auth });
    return this;
  }

  /** @returns {{handler: Function, auth: string, params: Record<string,string>} | {allowed: string[]} | null} */
  match(method, path) {
    const parts = path.split('/').filter(Boolean);
    const allowed = [];
    for (const route of this.#routes) {
      const params = matchSegments(route.segments, parts);
      if (!params) continue;
      if (route.method === method || (method === 'HEAD' && route.method === 'GET')) return { handler: route.handler, auth: route.auth, params };
      allowed.push(route.method);
    }
    return allowed.length ? { allowed } : null;
  }
}

function matchSegments(pattern, parts) {
  if (pattern.length !== parts.length) return null;
  const params = {};
  for (let i = 0; i < pattern.length; i++) {
    if (pattern[i].startsWith(':')) {
      try {
        params[pattern[i].slice(1)] = decodeURIComponent(parts[i]);
      } catch {
        return null;
      }
    } else if (pattern[i] !== parts[i]) {
      return null;
    }
  }
  return params;
}
